#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/NavigationAction.hpp"

namespace quillmere::app {

// Same scheme, host and port as the page origin, whatever the path, query or
// fragment; text that is no URL is not a player URL.
bool isPlayerURL(std::string_view url, std::string_view origin);

// "spotify:<type>:<id>" or "spotify://" for a Spotify web link, nothing otherwise.
std::optional<std::string> spotifyDeepLink(std::string_view url, std::string_view spotifyWebHost);

struct NavigationContext {
  std::string origin;
  std::string supportEmail;
  std::string videoEmbedHost;
  std::string spotifyWebHost;
  // Whether some program takes this deep link.
  std::function<bool(const std::string& deepLink)> canOpen;
};

struct NavigationOutcome {
  platform::NavigationDecision decision = platform::NavigationDecision::cancel;
  // A URL to hand to the desktop (browser, mail program, Spotify) when decided.
  std::optional<std::string> openOutside;
  friend bool operator==(const NavigationOutcome&, const NavigationOutcome&) = default;
};

// The page never leaves its origin: what it may load, and which clicked links
// go to the desktop instead.
NavigationOutcome decideNavigation(const platform::NavigationAction& action, const NavigationContext& context);

}  // namespace quillmere::app
