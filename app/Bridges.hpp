#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/web/BridgeReply.hpp"

namespace quillmere::platform {
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::server {
class CastFileShare;
}

namespace quillmere::app {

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
  virtual void receive(const nlohmann::json&, platform::BridgeReply reply) { reply.error("Invalid request."); }
  // A refused message with reply gets this error text, where the bridge has one.
  virtual std::optional<std::string> refusalText() const { return std::nullopt; }
};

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

using MediaMap = std::unordered_map<std::string, std::filesystem::path>;

// What the shell hands the Cast bridge: the server's file services.
struct CastServices {
  std::function<std::optional<std::filesystem::path>(const std::string& url)> registeredFile;
  std::function<asio::awaitable<std::shared_ptr<server::CastFileShare>>(std::filesystem::path file, std::string type,
                                                                         asio::ip::address host)>
      shareFile;
  std::function<void(const std::shared_ptr<server::CastFileShare>&)> stopShare;
};

// How each subsystem's bridge is made. A missing factory means the subsystem
// has not landed: its bridge is neither created nor registered.
struct BridgeFactories {
  // Made when the delegate is constructed, in this order.
  std::function<std::shared_ptr<TidalBridge>(const std::string& origin)> tidal;
  std::function<std::shared_ptr<SpotifyBridge>(const std::string& origin)> spotify;
  std::function<std::shared_ptr<SystemAudioVisualizer>(const std::string& origin)> systemAudio;
  // Made when the player opens.
  std::function<std::shared_ptr<PageBridge>(const std::string& origin, const std::string& mediaRoot,
                                            std::function<void(MediaMap)> updateMediaFiles)>
      library;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin, const std::string& folderMediaRoot,
                                            std::function<void(const MediaMap&)> registerMedia)>
      folderBrowser;
  std::function<std::shared_ptr<CastBridge>(const std::string& origin, CastServices services)> chromecast;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin)> radioNowPlaying;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin)> youtubeEmbed;
};

}  // namespace quillmere::app
