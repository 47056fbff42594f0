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

// The system-audio visualizer. `setChecked` stands for its menu item's check mark.
class SystemAudioVisualizer {
 public:
  virtual ~SystemAudioVisualizer() = default;
  virtual void toggle(const std::function<void(bool)>& setChecked, std::shared_ptr<platform::Window> window,
                      std::shared_ptr<platform::WebView> view) = 0;
  virtual void stop() = 0;
  virtual void setSpotifyActive(bool active, const std::function<void(bool)>& setChecked,
                                std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> view) = 0;
};

}  // namespace quillmere::bridges
