#include "tidal/DeveloperApp.hpp"

#include <chrono>

#include "platform/runtime/Base64.hpp"
#include "platform/text/CharacterClasses.hpp"
#include "tidal/TidalError.hpp"
#include "tidal/TidalIds.hpp"

namespace quillmere::tidal {

namespace {

constexpr auto tokenTimeout = std::chrono::seconds(15);
constexpr std::size_t longestSecret = 512;

}  // namespace

DeveloperApp::DeveloperApp(TidalEnvironment environment, std::function<void()> stopPlayer)
    : environment_(std::move(environment)), stopPlayer_(std::move(stopPlayer)) {}

std::optional<std::string> DeveloperApp::clientID() const {
  if (!credentials_) return std::nullopt;
  return credentials_->id;
}

std::string DeveloperApp::rememberedClientID() const {
  return environment_.defaults->stringValue(clientIdKey).value_or("");
}

asio::awaitable<void> DeveloperApp::connect(std::string clientID, std::string secret) {
  auto self = shared_from_this();
  Credentials credentials{platform::trimWhitespaceAndNewlines(clientID), platform::trimWhitespaceAndNewlines(secret)};
  if (!isClientId(credentials.id) || credentials.secret.empty() || credentials.secret.size() > longestSecret) {
    throw TidalError(TidalErrorCode::userAuthenticationRequired);
  }
  disconnect();
  const auto revision = revision_;
  auto request = requestGrant(credentials);
  const DeveloperGrant grant = co_await std::move(request);
  if (revision_ != revision) throw TidalError(TidalErrorCode::cancelled);
  credentials_ = std::move(credentials);
  try {
    environment_.defaults->setString(clientIdKey, credentials_->id);
  } catch (const platform::UserDefaultsError&) {
    // Connected all the same; the id is simply not offered next time.
  }
  storeGrant(grant);
}

void DeveloperApp::disconnect() {
  ++revision_;
  if (refresh_) refresh_->cancel();
  refresh_.reset();
  grant_.reset();
  credentials_.reset();
  if (stopPlayer_) stopPlayer_();
}

asio::awaitable<std::string> DeveloperApp::token() {
  auto self = shared_from_this();
  if (!credentials_) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  if (grant_ && environment_.clock->now() < expiry_) co_return grant_->accessToken;
  const auto revision = revision_;
  if (!refresh_) refresh_ = platform::SharedTask<DeveloperGrant>::start(environment_.main, requestGrant(*credentials_));
  auto refresh = refresh_;
  DeveloperGrant grant;
  try {
    auto waiting = refresh->result();
    grant = co_await std::move(waiting);
  } catch (...) {
    if (revision_ == revision && refresh_ == refresh) refresh_.reset();
    throw;
  }
  if (revision_ != revision) throw TidalError(TidalErrorCode::cancelled);
  storeGrant(grant);
  if (refresh_ == refresh) refresh_.reset();
  co_return grant.accessToken;
}

asio::awaitable<DeveloperGrant> DeveloperApp::requestGrant(Credentials credentials) {
  auto http = environment_.bridgeHttp;
  platform::HttpRequest request(below(environment_.hosts.token, "v1/oauth2/token"), "POST");
  request.timeout = tokenTimeout;
  constexpr std::string_view form = "grant_type=client_credentials";
  request.body = platform::Bytes(form.begin(), form.end());
  const std::string pair = credentials.id + ":" + credentials.secret;
  request.headers = {{"Authorization", "Basic " + platform::base64Encode(platform::asBytes(pair))},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  auto sending = http->send(std::move(request));
  const platform::HttpResponse response = co_await std::move(sending);
  if (response.status != 200) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  co_return decodeDeveloperGrant(response.text());
}

void DeveloperApp::storeGrant(const DeveloperGrant& grant) {
  grant_ = grant;
  expiry_ = environment_.clock->now() + usableLifetime(grant.expiresIn);
}

}  // namespace quillmere::tidal
