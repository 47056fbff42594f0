#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridges/PageBridge.hpp"

namespace quillmere::bridges {

// "spotifyRemote".
class SpotifyBridge : public PageBridge {
 public:
  virtual bool receiveAuthorizationCallback(const std::string& url) = 0;
  // Switches the automatic system-audio visualizer with the bridge's playback.
  virtual void setAutomaticSpectrumActive(std::function<void(bool)> callback) = 0;
};

// "tidalRemote".
class TidalBridge : public PageBridge {
 public:
  virtual bool receiveAuthorizationCallback(const std::string& url) = 0;
};

// "chromecast".
class CastBridge : public PageBridge {
 public:
  // Ends discovery and releases file shares and temporary files; stays connected.
  virtual void close() = 0;
};

// What the visualizer's menu item shows. A GMenu item has no mixed state, so
// the shell shows "starting" in its own way.
enum class SystemAudioItemState { off, starting, on };

// The system-audio visualizer. `setItemState` stands for its menu item; the
// visualizer may keep it while a start is under way.
class SystemAudioVisualizer {
 public:
  using SetItemState = std::function<void(SystemAudioItemState)>;

  virtual ~SystemAudioVisualizer() = default;
  virtual void toggle(const SetItemState& setItemState, std::shared_ptr<platform::Window> window,
                      std::shared_ptr<platform::WebView> view) = 0;
  virtual void stop() = 0;
  virtual void setSpotifyActive(bool active, const SetItemState& setItemState,
                                std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> view) = 0;
};

}  // namespace quillmere::bridges
