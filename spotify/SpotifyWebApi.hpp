#pragma once

// Threads: call() runs in a coroutine on the bridge's executor (the main
// thread) and resumes there; `retryAt` is only touched there.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.hpp"

namespace quillmere::platform {
class HttpClient;
}

namespace quillmere::spotify {

// What a Web API call needs of the account: its epoch, and a valid token.
class SpotifyTokenSource {
 public:
  virtual ~SpotifyTokenSource() = default;
  virtual std::int64_t revision() const = 0;
  // A valid access token; given the token Spotify just refused, a new one.
  virtual asio::awaitable<std::string> accessToken(std::optional<std::string> rejectedToken) = 0;
};

// The one door to the Web API: it waits out Spotify's rate limit, renews a
// refused token once, and turns every status into a value or one sentence.
class SpotifyWebApi {
 public:
  // `base`: the API's base URL text, ending in "/v1".
  SpotifyWebApi(std::shared_ptr<platform::HttpClient> http, std::string base, std::shared_ptr<platform::Clock> clock,
                SpotifyTokenSource& tokens);

  // `path` follows the base (or "/me/player" when `player`), starting with
  // "/" and holding its query, or empty for the player itself; build queries
  // with `withQuery`. Answers the body parsed as JSON, or null for an empty
  // success. Throws SpotifyFailure for Spotify's refusals, and passes on the
  // token's failures, transport errors and undecodable bodies.
  asio::awaitable<nlohmann::json> call(std::string path, std::string method, std::optional<nlohmann::json> body,
                                       bool player, std::optional<std::string> accessDeniedMessage);

  // The seconds until Spotify takes requests again, rounded up; 0 when it does.
  std::int64_t secondsUntilRetry() const;

 private:
  std::shared_ptr<platform::HttpClient> http_;
  std::string base_;
  std::shared_ptr<platform::Clock> clock_;
  SpotifyTokenSource& tokens_;
  platform::BootClock::time_point retryAt_ = platform::BootClock::time_point::min();
};

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// `path` with "?name=value&…" appended, every byte of names and values but
// letters, digits and "-._~" escaped: a value can never add an item of its own.
std::string withQuery(std::string path, const QueryItems& items);

// A 429's wait: "Retry-After" as whole seconds (an optional sign, then
// digits) held to 1…86400; 30 when it is missing or anything else.
std::int64_t retryAfterSeconds(const std::optional<std::string>& header);

}  // namespace quillmere::spotify
