#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "platform/net/Url.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/web/BridgeReply.hpp"
#include "spotify/SpotifyPlaybackPage.hpp"
#include "spotify/SpotifyPlaybackPolicy.hpp"

namespace quillmere::platform {
class EphemeralNetworkSession;
}

namespace quillmere::spotify {

// The program as a Spotify device: a page of its own in a hidden 1x1 web view
// of the player window, running Spotify's Web Playback script. It answers the
// page's token requests, keeps the device id Spotify gave it, hands the page's
// events to the player page as the DOM event "quillmere-spotify-player"
// ({event, device}), and reads and sets its player's volume.
//
// Every start shares one private network session, made with the first and
// kept for the run: what the script stores never reaches the disk. Only this
// page's own top frame at exactly `pageURL()` is heard; every navigation but
// those of SpotifyPlaybackPolicy is cancelled.
//
// Threads: main thread only.
class SpotifyLocalPlayback final : public SpotifyPlaybackPage,
                                   public std::enable_shared_from_this<SpotifyLocalPlayback> {
 public:
  // `script`: the host of "/spotify-player.js".
  static std::shared_ptr<SpotifyLocalPlayback> create(platform::MainThreadExecutor main, platform::Url script);
  ~SpotifyLocalPlayback() override;

  // "https://" + the application id in lower case + "/spotify-player".
  static std::string pageURL();

  void start(std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> parent,
             TokenProvider token) override;
  void stop() override;
  asio::awaitable<std::optional<int>> volume(std::string device) override;
  asio::awaitable<bool> setVolume(int percent, std::string device) override;

  // For tests and the program's own checks.
  const std::shared_ptr<platform::WebView>& player() const { return player_; }
  const std::optional<std::string>& deviceID() const { return deviceID_; }
  std::shared_ptr<platform::EphemeralNetworkSession> networkSession();
  const SpotifyPlaybackPolicy& policy() const { return policy_; }

 private:
  SpotifyLocalPlayback(platform::MainThreadExecutor main, platform::Url script);
  void receive(const platform::WebView& sender, const nlohmann::json& body, platform::BridgeReply reply);
  void answerToken(std::shared_ptr<platform::WebView> sender, platform::BridgeReply reply);
  void forward(const std::string& event, const std::string& device);

  platform::MainThreadExecutor main_;
  platform::Url script_;
  SpotifyPlaybackPolicy policy_;
  std::shared_ptr<platform::EphemeralNetworkSession> dataStore_;
  std::weak_ptr<platform::WebView> parent_;
  std::weak_ptr<platform::Window> window_;
  std::shared_ptr<platform::WebView> player_;
  std::optional<std::string> deviceID_;
  TokenProvider tokenProvider_;
};

}  // namespace quillmere::spotify
