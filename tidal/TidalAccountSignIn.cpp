// The account's browser sign-in: the status the page shows, the authorize
// page with PKCE, the redirect back through the page server and the code
// exchange.
#include <chrono>
#include <stdexcept>

#include "platform/runtime/Pkce.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "tidal/TidalAccount.hpp"
#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

constexpr auto signInLifetime = std::chrono::seconds(300);
// 32 random bytes: 43 characters of base64url for the verifier and the state.
constexpr std::size_t keyBytes = 32;
constexpr std::size_t longestCode = 4096;

constexpr std::string_view finishInBrowser = "Finish signing in to TIDAL in your browser.";
constexpr std::string_view signInExpired = "TIDAL sign-in expired. Try again.";
constexpr std::string_view signInDeclined = "TIDAL sign-in was canceled or declined.";
constexpr std::string_view signInFailed = "TIDAL couldn\u2019t complete sign-in. Try connecting again.";

}  // namespace

nlohmann::json TidalAccount::statusReply() const {
  const bool signedIn = grant_.has_value() || refreshToken_.has_value();
  std::string message = message_;
  if (signedIn && message.empty()) message = persistent_ ? "Signed in to TIDAL." : "Signed in to TIDAL for this session.";
  return {{"configured", !clientID_.empty()},
          {"signedIn", signedIn},
          {"pending", signingIn_},
          {"canPreview", signedIn && playbackAllowed_},
          {"message", message}};
}

asio::awaitable<nlohmann::json> TidalAccount::status() {
  auto self = shared_from_this();
  if (signIn_ && signIn_->deadline <= environment_.clock->now()) {
    cancel();
    message_ = std::string(signInExpired);
  }
  auto restoring = restore();
  co_await std::move(restoring);
  co_return statusReply();
}

void TidalAccount::cancel() {
  ++revision_;
  signIn_.reset();
  signingIn_ = false;
  if (refreshTask_) refreshTask_->cancel();
  refreshTask_.reset();
  message_.clear();
}

asio::awaitable<nlohmann::json> TidalAccount::connect() {
  auto self = shared_from_this();
  if (clientID_.empty()) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  std::string state;
  platform::ProofKey key;
  try {
    state = platform::makeSignInState(keyBytes);
    key = platform::makeProofKey(keyBytes);
  } catch (const std::runtime_error&) {
    throw TidalError(TidalErrorCode::unknown);
  }
  platform::Url authorize = below(environment_.hosts.login, "authorize");
  authorize.appendQueryItem("response_type", "code");
  authorize.appendQueryItem("client_id", clientID_);
  authorize.appendQueryItem("redirect_uri", redirect_.text());
  authorize.appendQueryItem("scope", scopes);
  authorize.appendQueryItem("code_challenge_method", "S256");
  authorize.appendQueryItem("code_challenge", key.challenge);
  authorize.appendQueryItem("state", state);

  cancel();
  signIn_ = SignIn{state, key.verifier, environment_.clock->now() + signInLifetime};
  signingIn_ = true;
  message_ = std::string(finishInBrowser);
  if (!environment_.openBrowser || !environment_.openBrowser(authorize.text())) {
    cancel();
    throw TidalError(TidalErrorCode::cannotOpenFile);
  }
  auto reading = status();
  co_return co_await std::move(reading);
}

bool TidalAccount::receiveAuthorizationCallback(const std::string& url) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed || parsed->scheme() != redirect_.scheme() || parsed->host() != redirect_.host() ||
      parsed->port() != redirect_.port() || parsed->encodedPath() != redirect_.encodedPath()) {
    return false;
  }
  if (!signIn_ || !(environment_.clock->now() < signIn_->deadline)) return false;

  std::vector<std::string> codes;
  int states = 0;
  bool stateMatches = false;
  bool declined = false;
  for (const auto& item : parsed->queryItems()) {
    if (item.name == "state") {
      ++states;
      stateMatches = item.value == signIn_->state;
    } else if (item.name == "code" && item.value) {
      codes.push_back(*item.value);
    } else if (item.name == "error") {
      declined = true;
    }
  }
  if (states != 1 || !stateMatches) return false;

  const std::string verifier = signIn_->verifier;
  signIn_.reset();
  if (codes.size() == 1 && !codes.front().empty() && codes.front().size() <= longestCode && !declined) {
    platform::spawn(environment_.main, exchange(codes.front(), verifier));
    return true;
  }
  signingIn_ = false;
  message_ = std::string(signInDeclined);
  return true;
}

asio::awaitable<void> TidalAccount::exchange(std::string code, std::string verifier) {
  auto self = shared_from_this();
  const auto revision = revision_;
  bool exchanged = false;
  try {
    auto requesting = requestGrant({{"grant_type", "authorization_code"},
                                    {"code", code},
                                    {"redirect_uri", redirect_.text()},
                                    {"code_verifier", verifier}});
    const AccountGrant grant = co_await std::move(requesting);
    if (revision_ != revision) co_return;
    saveGrant(grant, true);
    exchanged = true;
  } catch (...) {
    if (revision_ == revision) {
      message_ = std::string(signInFailed);
      signingIn_ = false;
    }
  }
  if (!exchanged) co_return;
  // The sign-in ends once its refresh token is stored (or cannot be), so the
  // status names where it lasts.
  auto storing = untilStored();
  co_await std::move(storing);
  if (revision_ != revision) co_return;
  message_.clear();
  signingIn_ = false;
}

}  // namespace quillmere::tidal
