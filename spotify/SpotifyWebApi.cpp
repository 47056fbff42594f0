#include "spotify/SpotifyWebApi.hpp"

#include <algorithm>

#include "platform/net/HttpClient.hpp"
#include "spotify/SpotifyFailure.hpp"
#include "spotify/SpotifyJson.hpp"
#include "spotify/SpotifyServices.hpp"
#include "spotify/SpotifyTexts.hpp"

namespace quillmere::spotify {

namespace {

constexpr std::int64_t unknownWait = 30;
constexpr std::int64_t shortestWait = 1;
constexpr std::int64_t longestWait = 86400;

SpotifyFailure rateLimited(std::int64_t seconds) {
  SpotifyFailure failure(texts::rateLimited);
  failure.retryAfter = seconds;
  return failure;
}

SpotifyFailure refusal(int status, bool player, const std::optional<std::string>& accessDeniedMessage) {
  if (status == 404) return SpotifyFailure(player ? texts::playerNotFound : texts::contentNotFound);
  if (status == 403) {
    if (accessDeniedMessage) return SpotifyFailure(*accessDeniedMessage);
    return SpotifyFailure(player ? texts::playerBlocked : texts::accessDenied);
  }
  return SpotifyFailure(texts::otherStatus);
}

}  // namespace

std::string withQuery(std::string path, const QueryItems& items) {
  char separator = '?';
  for (const auto& [name, value] : items) {
    path += separator;
    path += platform::percentEncode(name) + "=" + platform::percentEncode(value);
    separator = '&';
  }
  return path;
}

std::int64_t retryAfterSeconds(const std::optional<std::string>& header) {
  if (!header || header->empty()) return unknownWait;
  std::string_view text(*header);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return unknownWait;
  if (negative) return shortestWait;
  std::int64_t value = 0;
  for (char digit : text) {
    value = value * 10 + (digit - '0');
    if (value > longestWait) return longestWait;
  }
  return std::max(value, shortestWait);
}

SpotifyWebApi::SpotifyWebApi(std::shared_ptr<platform::HttpClient> http, std::string base,
                             std::shared_ptr<platform::Clock> clock, SpotifyTokenSource& tokens)
    : http_(std::move(http)), base_(std::move(base)), clock_(std::move(clock)), tokens_(tokens) {}

std::int64_t SpotifyWebApi::secondsUntilRetry() const {
  const auto now = clock_->now();
  if (retryAt_ <= now) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(retryAt_ - now).count();
  constexpr std::int64_t perSecond = 1'000'000'000;
  return (left + perSecond - 1) / perSecond;
}

asio::awaitable<nlohmann::json> SpotifyWebApi::call(std::string path, std::string method,
                                                    std::optional<nlohmann::json> body, bool player,
                                                    std::optional<std::string> accessDeniedMessage) {
  if (const auto wait = secondsUntilRetry(); wait >= 1) throw rateLimited(wait);
  const std::int64_t revision = tokens_.revision();
  const auto url = platform::Url::parse(base_ + (player ? "/me/player" : "") + path);
  if (!url) throw std::invalid_argument("The Web API path does not form a URL.");
  platform::HttpRequest request(*url, method);
  applySessionLimits(request);
  std::string bodyText;
  if (body) {
    bodyText = body->dump();
    const auto bytes = platform::asBytes(bodyText);
    request.body.assign(bytes.begin(), bytes.end());
  }

  auto http = http_;
  bool retryLeft = true;
  std::optional<std::string> rejected;
  for (;;) {
    std::string token = co_await tokens_.accessToken(rejected);
    if (tokens_.revision() != revision) throw SpotifyFailure::reconnecting(texts::disconnected);
    platform::HttpRequest attempt = request;
    attempt.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    if (body) attempt.headers.emplace_back("Content-Type", "application/json");
    platform::HttpResponse response = co_await http->send(std::move(attempt));
    if (tokens_.revision() != revision) throw SpotifyFailure::reconnecting(texts::disconnected);

    const int status = response.status;
    if (status >= 200 && status <= 299) {
      if (response.body.empty()) co_return nullptr;
      co_return decodeAnswer(response.text());
    }
    if (status == 401) {
      if (!retryLeft) throw SpotifyFailure(texts::unauthorised);
      retryLeft = false;
      rejected = token;
      continue;
    }
    if (status == 429) {
      const std::int64_t wait = retryAfterSeconds(response.header("retry-after"));
      retryAt_ = clock_->now() + std::chrono::seconds(wait);
      throw rateLimited(wait);
    }
    throw refusal(status, player, accessDeniedMessage);
  }
}

}  // namespace quillmere::spotify
