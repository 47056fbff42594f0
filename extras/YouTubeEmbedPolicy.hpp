#pragma once

#include <optional>
#include <string>

#include "platform/net/Url.hpp"
#include "platform/web/NavigationAction.hpp"

namespace quillmere::extras {

// What the overlay's navigation policy compares against.
struct OverlayNavigationContext {
  // The overlay page's own URL ("https://<application id>/").
  std::string referrer;
  // The embed player's base URL (https, or http on loopback for a stand-in).
  platform::Url embedService = platform::Url::make("https://www.youtube-nocookie.com/");
  // The current video; none once cleared.
  std::optional<std::string> videoID;
};

struct OverlayNavigationOutcome {
  platform::NavigationDecision decision = platform::NavigationDecision::cancel;
  // A link the person activated, for their browser.
  std::optional<std::string> openOutside;
};

// The overlay loads its own page in its main frame, the embed player of the
// current video in a frame, and whatever the player itself opens in nested
// frames; a link the person activates opens in their browser; nothing else.
// No frame may load a page of the overlay's own origin other than the main
// frame's own page: such a frame would share the page's origin and could reach
// its bridge relay.
OverlayNavigationOutcome decideOverlayNavigation(const platform::NavigationAction& action,
                                                 const OverlayNavigationContext& context);

}  // namespace quillmere::extras
