#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridges/PageBridge.hpp"
#include "extras/YouTubeEmbedLayout.hpp"
#include "platform/net/Url.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/web/NavigationAction.hpp"

namespace quillmere::platform {
class ClippedOverlay;
class EphemeralNetworkSession;
}  // namespace quillmere::platform

namespace quillmere::extras {

// "youtubeEmbed": the page asks for a video over a rectangle of itself; the
// program lays a web view of its own over that place, clipped to the part the
// page shows, and forwards what the embedded player reports ("youtubeEmbedEvent"
// from the overlay's own page) to the page as the DOM event
// "quillmere-youtube-event", with the page's token. Every overlay of the run
// shares one private network session, so nothing the video service stores
// outlives the program. A hidden overlay is paused and muted; shown again, it
// plays only if it played before. No message is ever answered.
//
// Threads: main thread only.
class YouTubeEmbed : public bridges::PageBridge, public std::enable_shared_from_this<YouTubeEmbed> {
 public:
  struct Setup {
    std::string appOrigin;
    platform::MainThreadExecutor main;
    // The privacy-enhanced embed player and the service's own site (which serves
    // the player API, "/iframe_api"): https, or http on loopback for a stand-in.
    platform::Url embedService = platform::Url::make("https://www.youtube-nocookie.com/");
    platform::Url apiService = platform::Url::make("https://www.youtube.com/");
    // Where a link the person activates in the overlay goes: their browser.
    std::function<void(const std::string& url)> openOutside;
  };

  static std::shared_ptr<YouTubeEmbed> create(Setup setup);
  ~YouTubeEmbed() override;

  void setWindow(std::weak_ptr<platform::Window> window) override;
  bool acceptsSender(const platform::WebView& sender) const override;
  void receive(const nlohmann::json& body) override;

  // The overlay page's base URL, "https://" + the application id + "/".
  const std::string& referrer() const { return referrer_; }
  // The current overlay and its web view, for tests; none while empty.
  const platform::ClippedOverlay* overlay() const { return overlay_.get(); }
  std::shared_ptr<platform::WebView> player() const;
  const std::optional<std::string>& token() const { return token_; }
  bool suspended() const { return suspended_; }
  // The one private session of every overlay of the run.
  const std::shared_ptr<platform::EphemeralNetworkSession>& networkSession() const { return session_; }

  // The overlay's navigation policy (also asked by tests).
  platform::NavigationVerdict decide(const platform::NavigationAction& action) const;

 private:
  explicit YouTubeEmbed(Setup setup);
  std::shared_ptr<platform::WebView> pageView() const;
  void createPlayer(const std::string& videoID);
  void updateLayout(const nlohmann::json& body, const platform::WebView& reference);
  void setVisible(bool shown);
  void clear();
  void receiveEvent(const platform::WebView& sender, const nlohmann::json& body);
  void forward(const nlohmann::json& event, const std::string& token);

  Setup setup_;
  std::string referrer_;
  std::shared_ptr<platform::EphemeralNetworkSession> session_;
  std::weak_ptr<platform::Window> window_;
  std::weak_ptr<platform::WebView> parent_;
  std::unique_ptr<platform::ClippedOverlay> overlay_;
  std::optional<std::string> token_;
  std::optional<std::string> videoID_;
  bool suspended_ = false;
};

}  // namespace quillmere::extras
