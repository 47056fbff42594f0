#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

// The event names the page and the relay share (the page's side is its one
// bridge function).
inline constexpr std::string_view bridgeRequestEvent = "quillmere-bridge-request";
inline constexpr std::string_view bridgeReplyEvent = "quillmere-bridge-reply";
// The isolated script world the handlers and the relay live in: the page's own
// world and every frame in it never see `window.webkit`.
inline constexpr std::string_view bridgeWorld = "bridge";

struct BridgeRelayOptions {
  // The one page (exact href) whose top frame may reach the handlers.
  std::string allowedUrl;
  // The handler names the relay forwards to.
  std::vector<std::string> handlers;
  // The player page's desktop marks: the root class "mac-app" and trusted clicks
  // on "data-window-action" elements posted to "playerWindow".
  bool playerPageMarks = false;
};

// The relay user script. Its only variable parts are our own constants, written
// as JSON literals; nothing from a page or a file reaches the text.
std::string bridgeRelayScript(const BridgeRelayOptions& options);

}  // namespace quillmere::platform
