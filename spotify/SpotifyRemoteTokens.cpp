// The access token: the one in memory while it is valid, otherwise one shared
// renewal with the refresh token, however many callers ask at once.
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

asio::awaitable<std::string> SpotifyRemote::accessToken(std::optional<std::string> rejectedToken) {
  auto self = shared_from_this();
  if (credentials_ && (!rejectedToken || *rejectedToken != credentials_->accessToken) &&
      credentials_->validAt(env_.clock->now())) {
    co_return credentials_->accessToken;
  }
  const std::int64_t captured = revision_;
  if (renewal_) {
    auto renewal = renewal_;
    std::string token = co_await renewal->result();
    if (revision_ != captured) throw SpotifyFailure(texts::disconnected);
    co_return token;
  }
  const auto client = clientID();
  if (!client) throw SpotifyFailure::reconnecting(texts::connectToContinue);
  // Reading the refresh token from the keyring is part of the renewal, so
  // that callers arriving meanwhile wait for this one instead of starting theirs.
  auto renewal = platform::SharedTask<std::string>::start(
      env_.main, [self, client = *client, captured] { return self->renew(client, captured); });
  renewal_ = renewal;
  std::exception_ptr failure;
  std::string token;
  try {
    token = co_await renewal->result();
  } catch (...) {
    failure = std::current_exception();
  }
  if (revision_ == captured && renewal_ == renewal) renewal_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return token;
}

asio::awaitable<std::string> SpotifyRemote::renew(std::string client, std::int64_t captured) {
  auto self = shared_from_this();
  const std::optional<std::string> refresh = co_await savedRefreshToken();
  if (revision_ != captured) throw SpotifyFailure(texts::disconnected);
  if (!refresh) throw SpotifyFailure::reconnecting(texts::connectToContinue);
  std::optional<Credentials> answer;
  std::exception_ptr revocation;
  try {
    FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", *refresh}};
    answer = co_await tokenEndpoint_.request(client, std::move(fields));
  } catch (const SpotifyFailure& failure) {
    if (!failure.reconnect || revision_ != captured) throw;
    revocation = std::current_exception();
  }
  if (revocation) {
    // Spotify refused the refresh token for good: the account is signed out
    // before anyone hears of it. The epoch has not moved, so `renewal_` is
    // this very task, which the sign-out would cancel: it lets go of it first
    // so that the sign-out's own keyring call is not cut short.
    renewal_.reset();
    co_await disconnect();
    std::rethrow_exception(revocation);
  }
  if (revision_ != captured) throw SpotifyFailure(texts::disconnected);
  credentials_ = *answer;
  if (answer->scope) permissions_.rememberPermissions(answer->scope, client);
  // Spotify may hand out a new refresh token with the access token.
  if (answer->refreshToken && !answer->refreshToken->empty() && *answer->refreshToken != *refresh) {
    refreshToken_ = answer->refreshToken;
    co_await tokens_.rotate(*answer->refreshToken, stillHolds(*answer->refreshToken));
  }
  co_return answer->accessToken;
}

asio::awaitable<std::optional<std::string>> SpotifyRemote::savedRefreshToken() {
  if (refreshToken_) co_return refreshToken_;
  // A token saved for another client identifier is not this one's to use.
  if (permissions_.storedClientID() != clientID()) co_return std::nullopt;
  const auto account = credentialAccount();
  if (!account) co_return std::nullopt;
  auto self = shared_from_this();
  const std::int64_t before = revision_;
  std::optional<std::string> token = co_await tokens_.read(*account, false);
  // A sign-in or sign-out meanwhile decided what the account's token is.
  if (revision_ != before || refreshToken_) co_return refreshToken_;
  refreshToken_ = token;
  co_return token;
}

void SpotifyRemote::cancelRenewal() {
  if (renewal_) renewal_->cancel();
  renewal_.reset();
}

SpotifyRefreshTokenStore::StillWanted SpotifyRemote::stillHolds(std::string refreshToken) const {
  return [this, refreshToken = std::move(refreshToken)] { return refreshToken_.value_or("") == refreshToken; };
}

}  // namespace quillmere::spotify
