#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace quillmere::platform {
class WebView;
}

namespace quillmere::app {

class PlayerWindow;

// The "playerWindow" handler: window commands from the player page, taken only
// from the web view inside the player window.
class PlayerWindowControls {
 public:
  std::weak_ptr<PlayerWindow> window;
  std::function<void()> toggleSystemAudio;
  std::function<void()> openLyrics;

  bool acceptsSender(const platform::WebView& sender) const;
  void receive(const nlohmann::json& body);
};

}  // namespace quillmere::app
