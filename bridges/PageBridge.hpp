#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "platform/web/BridgeReply.hpp"

namespace quillmere::platform {
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::bridges {

// What every page bridge shows the shell. The shell registers it on the player
// view under its name, in the fixed order, in the isolated bridge world; the
// view's relay and URL check come first, then acceptsSender().
class PageBridge {
 public:
  virtual ~PageBridge() = default;
  // The player window, held weakly; bridges that check no window ignore it.
  virtual void setWindow(std::weak_ptr<platform::Window>) {}
  virtual bool acceptsSender(const platform::WebView&) const { return true; }
  // Handlers without reply get this one...
  virtual void receive(const nlohmann::json&) {}
  // ...handlers with reply this one; the reply may be answered later.
  virtual void receive(const nlohmann::json&, platform::BridgeReply reply) { reply.error(refusalText()); }
  // The error every refused message with reply gets: a sender the bridge does
  // not accept, or a body that is not JSON. The page's promise always settles.
  virtual std::string refusalText() const { return "Invalid request."; }
};

}  // namespace quillmere::bridges
