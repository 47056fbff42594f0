// The account's token store: the token request, installing a grant, keeping
// the refresh token in the Secret Service, the restore of a stored sign-in,
// the shared refresh and sign-out.
#include "tidal/TidalAccount.hpp"

#include <chrono>

#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "platform/runtime/Uuid.hpp"
#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

constexpr auto tokenTimeout = std::chrono::seconds(15);
constexpr std::string_view secretLabel = "Quillmere TIDAL sign-in";
constexpr std::string_view signedOutMessage = "Signed out of TIDAL.";

bool hasPlaybackScope(std::string_view scope) {
  while (!scope.empty()) {
    const auto space = scope.find(' ');
    if (scope.substr(0, space) == "playback") return true;
    if (space == std::string_view::npos) break;
    scope.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

std::shared_ptr<TidalAccount> TidalAccount::create(const std::string& origin, TidalEnvironment environment) {
  return std::shared_ptr<TidalAccount>(new TidalAccount(origin, std::move(environment)));
}

TidalAccount::TidalAccount(const std::string& origin, TidalEnvironment environment)
    : environment_(std::move(environment)),
      clientID_(environment_.accountClientID),
      redirect_(below(platform::Url::make(origin), "tidal/callback")) {
  itemAccount_ = savedAccount();
}

std::optional<std::string> TidalAccount::savedAccount() const {
  if (clientID_.empty()) return std::nullopt;
  return environment_.defaults->stringValue(accountKey);
}

std::string TidalAccount::secretService() const {
  return std::string(platform::applicationIdentifier) + ".tidal." + clientID_;
}

void TidalAccount::setDefault(std::string_view key, std::optional<std::string> value) {
  // A defaults file that cannot be written costs the next run its sign-in,
  // nothing of this one.
  try {
    if (value) {
      environment_.defaults->setString(key, *value);
    } else {
      environment_.defaults->remove(key);
    }
  } catch (const platform::UserDefaultsError&) {
  }
}

asio::awaitable<AccountGrant> TidalAccount::requestGrant(Fields fields) {
  auto self = shared_from_this();
  platform::HttpRequest request(below(environment_.hosts.token, "v1/oauth2/token"), "POST");
  request.timeout = tokenTimeout;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  std::string form = "client_id=" + platform::percentEncode(clientID_);
  for (const auto& [name, value] : fields) form += "&" + name + "=" + platform::percentEncode(value);
  request.body = platform::Bytes(form.begin(), form.end());
  auto sending = environment_.accountHttp->send(std::move(request));
  const platform::HttpResponse response = co_await std::move(sending);
  if (response.status == 400 || response.status == 401) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  if (response.status != 200) throw TidalError(TidalErrorCode::badServerResponse);
  co_return decodeAccountGrant(response.text());
}

void TidalAccount::saveGrant(const AccountGrant& grant, bool newAccount) {
  grant_ = grant;
  if (grant.userId || newAccount) userID_ = grant.userId;
  expiry_ = environment_.clock->now() + usableLifetime(grant.expiresIn);
  if (grant.scope) {
    playbackAllowed_ = hasPlaybackScope(*grant.scope);
  } else if (newAccount) {
    playbackAllowed_ = true;
  }
  const std::optional<std::string> previous = newAccount ? std::nullopt : refreshToken_;
  refreshToken_ = grant.refreshToken ? grant.refreshToken : previous;
  if (newAccount || refreshToken_ != previous) {
    // Until the new token is stored, this sign-in lasts for this run only.
    persistent_ = false;
    ++tokenGeneration_;
    persist();
  }
  writePlaybackKey();
}

void TidalAccount::writePlaybackKey() {
  auto account = savedAccount();
  setDefault(playbackKey, playbackAllowed_ && account ? account : std::nullopt);
}

void TidalAccount::persist() {
  if (persisting_) return;  // the running loop goes on to the newest generation
  persisting_ = true;
  // The loop may run to its end inside start() (a store that answers at once).
  persistence_ = platform::SharedTask<bool>::start(environment_.main, persistUntilSettled());
}

asio::awaitable<bool> TidalAccount::persistUntilSettled() {
  auto self = shared_from_this();
  while (settledGeneration_ != tokenGeneration_) {
    auto settling = settle(tokenGeneration_, refreshToken_);
    co_await std::move(settling);
  }
  persisting_ = false;
  co_return true;
}

asio::awaitable<void> TidalAccount::untilStored() {
  if (auto running = persistence_; running && persisting_) {
    auto waiting = running->result();
    co_await std::move(waiting);
  }
}

// Stores `token` (the refresh token of `generation`) under a new account name
// and reads it back; only then is the old item deleted. A newer generation
// arriving meanwhile makes this item pointless: it is deleted again and the
// caller goes on with the newer one.
asio::awaitable<void> TidalAccount::settle(std::uint64_t generation, std::optional<std::string> token) {
  auto secrets = environment_.secrets;
  if (clientID_.empty()) {
    settledGeneration_ = generation;
    co_return;
  }
  const std::string service = secretService();
  std::optional<std::string> account;
  if (token) {
    account = platform::Uuid::random().upperText();
    auto storing = secrets->store(service, *account, std::string(secretLabel), *token);
    bool stored = co_await std::move(storing);
    if (stored) {
      auto reading = secrets->read(service, *account, false);
      const std::optional<std::string> back = co_await std::move(reading);
      stored = back == token;
    }
    if (!stored || tokenGeneration_ != generation) {
      auto removing = secrets->remove(service, *account);
      co_await std::move(removing);
      account.reset();
      if (tokenGeneration_ != generation) co_return;
    }
  }
  const std::optional<std::string> old = std::exchange(itemAccount_, account);
  setDefault(accountKey, account);
  persistent_ = account.has_value();
  settledGeneration_ = generation;
  writePlaybackKey();
  if (old && old != account) {
    auto removing = secrets->remove(service, *old);
    co_await std::move(removing);
  }
}

asio::awaitable<void> TidalAccount::restore() {
  auto self = shared_from_this();
  if (refreshToken_ || signingIn_ || grant_) co_return;
  const auto account = savedAccount();
  if (!account) co_return;
  const auto generation = tokenGeneration_;
  auto reading = environment_.secrets->read(secretService(), *account, false);
  const std::optional<std::string> token = co_await std::move(reading);
  // Anything that happened during the read wins over the stored sign-in.
  if (!token || refreshToken_ || signingIn_ || grant_ || tokenGeneration_ != generation || savedAccount() != account) {
    co_return;
  }
  refreshToken_ = token;
  itemAccount_ = account;
  persistent_ = true;
  playbackAllowed_ = environment_.defaults->stringValue(playbackKey) == account;
}

asio::awaitable<std::string> TidalAccount::bearer() {
  auto self = shared_from_this();
  if (grant_ && environment_.clock->now() < expiry_) co_return grant_->accessToken;
  if (!refreshToken_) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  const auto revision = revision_;
  if (!refreshTask_) {
    refreshTask_ = platform::SharedTask<AccountGrant>::start(
        environment_.main, requestGrant({{"grant_type", "refresh_token"}, {"refresh_token", *refreshToken_}}));
  }
  auto task = refreshTask_;
  AccountGrant grant;
  try {
    auto waiting = task->result();
    grant = co_await std::move(waiting);
  } catch (const TidalError& error) {
    // TIDAL refused the refresh token: nothing stored is of use any more.
    if (error.code() == TidalErrorCode::userAuthenticationRequired && revision_ == revision) signOut();
    if (revision_ == revision && refreshTask_ == task) refreshTask_.reset();
    throw;
  } catch (...) {
    if (revision_ == revision && refreshTask_ == task) refreshTask_.reset();
    throw;
  }
  if (revision_ != revision) throw TidalError(TidalErrorCode::cancelled);
  saveGrant(grant, false);
  if (refreshTask_ == task) refreshTask_.reset();
  co_return grant.accessToken;
}

asio::awaitable<nlohmann::json> TidalAccount::playbackCredentials() {
  auto self = shared_from_this();
  if (!playbackAllowed_) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  auto getting = bearer();
  const std::string token = co_await std::move(getting);
  if (!playbackAllowed_) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  nlohmann::json credentials = {{"token", token}, {"clientId", clientID_}};
  if (userID_) credentials["userId"] = *userID_;
  co_return credentials;
}

void TidalAccount::signOut() {
  cancel();
  setDefault(accountKey, std::nullopt);
  setDefault(playbackKey, std::nullopt);
  grant_.reset();
  refreshToken_.reset();
  userID_.reset();
  persistent_ = false;
  playbackAllowed_ = false;
  message_ = std::string(signedOutMessage);
  // The stored item is deleted by the storage loop, after any store it runs.
  ++tokenGeneration_;
  persist();
}

asio::awaitable<nlohmann::json> TidalAccount::disconnect() {
  signOut();
  auto reading = status();
  co_return co_await std::move(reading);
}

}  // namespace quillmere::tidal
