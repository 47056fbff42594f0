#pragma once

// Threads: any thread (a pure rule).

#include <string>

#include "platform/web/NavigationAction.hpp"

namespace quillmere::spotify {

// What the hidden playback page may load: its own page in its main frame and
// nothing else there; in frames, "about:blank" and Spotify's own https pages
// (its web domain and every subdomain, and subdomains of its content
// network), where Spotify's script puts its player; the script's own host
// counts as Spotify's, so a stand-in for it may frame pages too. Everything
// else, new windows included, is cancelled.
struct SpotifyPlaybackPolicy {
  static constexpr const char* webDomain = "spotify.com";
  static constexpr const char* contentDomain = "scdn.co";

  // The page's one URL ("https://<application id>/spotify-player").
  std::string pageURL;
  // The host serving "/spotify-player.js".
  std::string scriptHost;

  platform::NavigationDecision decide(const platform::NavigationAction& action) const;
};

}  // namespace quillmere::spotify
