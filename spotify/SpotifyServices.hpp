#pragma once

// Threads: a plain value.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/net/HttpRequest.hpp"
#include "platform/net/Url.hpp"

namespace quillmere::platform {
class UserDefaults;
}

namespace quillmere::spotify {

// Where the program reaches Spotify. Each address is a setting (a host or a
// base URL in defaults.json) whose default is the real service; a setting
// that is not https, or plain http to this machine's loopback, is ignored.
struct SpotifyServices {
  static constexpr std::string_view accountsKey = "quillmere-spotify-accounts-service";
  static constexpr std::string_view webApiKey = "quillmere-spotify-web-api";
  static constexpr std::string_view playbackScriptKey = "quillmere-spotify-playback-script";

  platform::Url accounts = platform::Url::make("https://accounts.spotify.com/");
  platform::Url webApi = platform::Url::make("https://api.spotify.com/");
  // The host of the Web Playback script ("/spotify-player.js").
  platform::Url playbackScript = platform::Url::make("https://sdk.scdn.co/");

  static SpotifyServices fromDefaults(const platform::UserDefaults& defaults);

  platform::Url tokenEndpoint() const { return below(accounts, "api/token"); }
  platform::Url authorizeEndpoint() const { return below(accounts, "authorize"); }
  // The Web API's base ("…/v1"), to which request paths are appended as text.
  std::string apiBase() const;

  // `relative` under the base's path.
  static platform::Url below(const platform::Url& base, std::string_view relative);
};

// Every token and Web API exchange: no 12 s without a byte, none longer than 18 s.
inline constexpr std::chrono::seconds requestTimeout{12};
inline constexpr std::chrono::seconds resourceTimeout{18};
// Spotify's answers are small JSON documents; a larger one is refused.
inline constexpr std::size_t largestAnswer = 8 * 1024 * 1024;

inline void applySessionLimits(platform::HttpRequest& request) {
  request.timeout = requestTimeout;
  request.totalTimeout = resourceTimeout;
  request.maxResponseSize = largestAnswer;
}

}  // namespace quillmere::spotify
