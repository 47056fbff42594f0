// The sign-in: a silent restore of the saved one, or Spotify's authorize page
// in the person's browser with a proof key, answered on the custom scheme (the
// desktop hands it to the running program) or on the loopback server; then
// the code exchange and the new account. Also the two ways out.
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/runtime/Pkce.hpp"
#include "platform/runtime/ScopedFlag.hpp"
#include "platform/store/UserDefaults.hpp"
#include "platform/ui/Window.hpp"
#include "spotify/SpotifyAuthorization.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

namespace {

// How long a sign-in waits for Spotify's answer, on the boot clock.
constexpr std::chrono::seconds authorizationLimit{180};

std::exception_ptr failureOf(std::string_view text) { return std::make_exception_ptr(SpotifyFailure(text)); }

}  // namespace

asio::awaitable<nlohmann::json> SpotifyRemote::connect(std::string client, bool useLoopback, bool requestEdits,
                                                       bool requestDiscovery) {
  auto self = shared_from_this();
  if (!authorization::isClientID(client)) throw SpotifyFailure(texts::enterClientID);
  if (connecting_) throw SpotifyFailure(texts::signInAlreadyOpen);
  platform::ScopedFlag flag(connecting_);

  if (!requestEdits && !requestDiscovery) {
    std::optional<nlohmann::json> restored = co_await restoreSilently(client);
    if (restored) co_return std::move(*restored);
  }

  platform::ProofKey key;
  std::string state;
  try {
    key = platform::makeProofKey(authorization::randomBytes);
    state = platform::makeSignInState(authorization::randomBytes);
  } catch (const std::runtime_error&) {
    throw SpotifyFailure(texts::secureSignInFailed);
  }
  const std::string redirect = useLoopback ? playerOrigin_ + std::string(authorization::loopbackCallbackPath)
                                           : std::string(authorization::customRedirect);

  // A new sign-in keeps what the account may do already.
  std::set<std::string> extras = requestEdits ? SpotifyPermissions::editScopes() : editScopes();
  if (requestDiscovery || (clientID() == client && canReadDiscovery())) {
    for (const auto& scope : SpotifyPermissions::discoveryScopes()) extras.insert(scope);
  }
  const std::string scope = authorization::requestedScope(extras);
  platform::Url url = authorization::authorizeUrl(env_.services.authorizeEndpoint(), client, redirect, state,
                                                  key.challenge, scope);

  const std::int64_t captured = revision_;
  const std::string callback = co_await authenticate(std::move(url), redirect, state, useLoopback);
  const auto code = authorization::authorizationCode(callback);
  if (!code) throw SpotifyFailure(texts::signInDeclined);
  FormFields fields{{"grant_type", "authorization_code"},
                    {"code", *code},
                    {"redirect_uri", redirect},
                    {"code_verifier", key.verifier}};
  Credentials answer = co_await tokenEndpoint_.request(client, std::move(fields));
  if (revision_ != captured) throw SpotifyFailure(texts::signInOvertaken);

  // The new account: everything of the old one's is dropped at once.
  const auto previous = credentialAccount();
  ++revision_;
  cancelRenewal();
  ++localPlaybackRevision_;
  stopLocalPlayback();
  credentials_ = answer;
  refreshToken_ = answer.refreshToken && !answer.refreshToken->empty() ? answer.refreshToken : std::nullopt;
  env_.defaults->setString(SpotifyPermissions::clientIDKey, client);
  permissions_.rememberPermissions(answer.scope ? answer.scope : std::optional<std::string>(scope), client);
  const bool persistent = co_await tokens_.replace(refreshToken_, previous, stillHolds(refreshToken_.value_or("")));
  // A disconnect while the keyring stored it ended this account already.
  if (!credentials_ || credentials_->accessToken != answer.accessToken) throw SpotifyFailure(texts::signInOvertaken);
  co_return permissions_.signInPermissions(persistent, tokenScope());
}

asio::awaitable<std::optional<nlohmann::json>> SpotifyRemote::restoreSilently(const std::string& client) {
  const auto account = credentialAccount();
  if (credentials_ || refreshToken_ || permissions_.storedClientID() != client || clientID() != client || !account)
    co_return std::nullopt;
  const std::int64_t before = revision_;
  // The one read that may let the keyring ask: the person asked to connect.
  std::optional<std::string> token = co_await tokens_.read(*account, true);
  if (revision_ != before) throw SpotifyFailure(texts::disconnected);
  if (!token || credentials_ || refreshToken_) co_return std::nullopt;
  refreshToken_ = token;
  bool revoked = false;
  try {
    co_await accessToken(std::nullopt);
  } catch (const SpotifyFailure& failure) {
    // Expired or revoked: the renewal disconnected it; Spotify's page follows.
    if (!failure.reconnect) throw;
    revoked = true;
  }
  if (revoked) co_return std::nullopt;
  const std::string saved = refreshToken_.value_or("");
  const bool persistent = co_await tokens_.replace(refreshToken_, account, stillHolds(saved));
  co_return permissions_.signInPermissions(persistent, tokenScope());
}

asio::awaitable<std::string> SpotifyRemote::authenticate(platform::Url url, std::string redirect, std::string state,
                                                         bool useLoopback) {
  auto self = shared_from_this();
  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::string)>(
      [self, url = std::move(url), redirect = std::move(redirect), state = std::move(state),
       useLoopback](auto handler) mutable {
        const platform::Uuid id = platform::Uuid::random();
        self->pendingAuthorization_ = PendingAuthorization{
            id, std::move(state), std::move(redirect),
            platform::AnyCompletion<std::exception_ptr, std::string>(std::move(handler))};
        self->startWatchdog(id);
        self->openSignIn(url, useLoopback);
      },
      asio::use_awaitable);
  std::string callback = co_await std::move(waiting);
  co_return callback;
}

void SpotifyRemote::openSignIn(const platform::Url& url, bool useLoopback) {
  if (useLoopback) {
    if (!env_.openBrowser || !env_.openBrowser(url.text())) finishAuthorization(failureOf(texts::browserRefused));
    return;
  }
  // Spotify answers on the custom scheme, which only reaches us when the
  // desktop hands that scheme to this program.
  if (!env_.handlesCallbackScheme || !env_.handlesCallbackScheme()) {
    finishAuthorization(failureOf(texts::secureSignInFailed));
    return;
  }
  if (!env_.openBrowser || !env_.openBrowser(url.text())) finishAuthorization(failureOf(texts::signInDidNotStart));
}

void SpotifyRemote::startWatchdog(platform::Uuid id) {
  std::weak_ptr<SpotifyRemote> weak = weak_from_this();
  auto clock = env_.clock;
  authorizationTimeout_ = platform::ScopedTask(platform::spawn(env_.main, [weak, clock, id]() -> asio::awaitable<void> {
    co_await clock->sleepFor(authorizationLimit);
    auto self = weak.lock();
    if (self && self->pendingAuthorization_ && self->pendingAuthorization_->id == id)
      self->finishAuthorization(failureOf(texts::didNotReturn));
  }));
}

void SpotifyRemote::finishAuthorization(std::exception_ptr failure, std::string url) {
  auto pending = std::move(pendingAuthorization_);
  pendingAuthorization_.reset();
  authorizationTimeout_ = platform::ScopedTask();
  if (!pending) return;
  pending->result.complete(failure, failure ? std::string() : std::move(url));
}

bool SpotifyRemote::receiveAuthorizationCallback(const std::string& url) {
  if (!pendingAuthorization_) return false;
  if (!authorization::answersSignIn(url, pendingAuthorization_->redirect, pendingAuthorization_->state)) return false;
  finishAuthorization(nullptr, url);
  if (auto window = window_.lock(); window && !window->closed()) window->present();
  return true;
}

void SpotifyRemote::cancelSignIn() {
  ++revision_;
  finishAuthorization(failureOf(texts::signInCancelledByPerson));
}

asio::awaitable<bool> SpotifyRemote::disconnect() {
  auto self = shared_from_this();
  const auto account = credentialAccount();
  if (connecting_) cancelSignIn();
  ++revision_;
  cancelRenewal();
  ++localPlaybackRevision_;
  stopLocalPlayback();
  credentials_.reset();
  refreshToken_.reset();
  // Empty, not removed: an absent key would make the client id the account.
  tokens_.forgetAccount();
  permissions_.forget();
  if (!account) co_return true;
  const bool removed = co_await tokens_.remove(*account);
  co_return removed;
}

}  // namespace quillmere::spotify
