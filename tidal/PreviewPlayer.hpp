#pragma once

// Threads: main thread only (the GLib main loop: it owns web views).

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/AnyCompletion.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/web/JavaScriptArguments.hpp"
#include "platform/web/NetworkSession.hpp"
#include "platform/web/NavigationAction.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::platform {
class Window;
}

namespace quillmere::tidal {

// The hidden page that plays TIDAL previews through TIDAL's own player
// modules: one web view per preview, in a private network session, placed
// 1x1 in the player window, showing the program's page text under
// `previewPageUrl`. The page reaches the program only through its handler
// "tidalPlayback" (its own top frame at exactly that URL), and may navigate
// nowhere else.
class PreviewPlayer : public std::enable_shared_from_this<PreviewPlayer> {
 public:
  struct Setup {
    platform::MainThreadExecutor main;
    std::shared_ptr<platform::Clock> clock;
    std::string pageHtml;
    // Tests' own loopback services; empty in the program.
    std::vector<platform::TrustedCertificate> trustedCertificates;
    // Answers the page's token request: the account's playback credentials
    // when `usingAccount`, else the developer app's token.
    std::function<asio::awaitable<nlohmann::json>(bool usingAccount)> credentials;
  };

  static std::shared_ptr<PreviewPlayer> create(Setup setup);

  // The window the hidden views join; without one no preview can start.
  void setWindow(std::weak_ptr<platform::Window> window) { window_ = std::move(window); }

  // Makes the page and waits (at most 12 s) until it is ready. Throws
  // TidalError(cannotLoadFromNetwork) when it reports "failed", never answers,
  // or is stopped meanwhile; no view remains then.
  asio::awaitable<void> start(bool usingAccount);
  // Removes the page, if any; safe to call at any time.
  void stop();
  void resolveReady(bool ready);

  // Changes with every stop: a start that finds it changed is overtaken.
  std::uint64_t revision() const { return revision_; }
  // Whether the current (or last) page plays on the account's token.
  bool accountPlayback() const { return accountPlayback_; }
  const std::shared_ptr<platform::WebView>& view() const { return view_; }

  static platform::NavigationVerdict decide(const platform::NavigationAction& action);

 private:
  explicit PreviewPlayer(Setup setup) : setup_(std::move(setup)) {}
  void receive(const std::weak_ptr<platform::WebView>& sender, const nlohmann::json& body,
               platform::BridgeReply reply);
  asio::awaitable<void> answerToken(std::weak_ptr<platform::WebView> sender, platform::BridgeReply reply);
  static asio::awaitable<void> readyDeadline(std::weak_ptr<PreviewPlayer> player,
                                             std::weak_ptr<platform::WebView> view,
                                             std::shared_ptr<platform::Clock> clock);

  Setup setup_;
  std::weak_ptr<platform::Window> window_;
  std::shared_ptr<platform::WebView> view_;
  std::uint64_t revision_ = 0;
  bool accountPlayback_ = false;
  platform::AnyCompletion<std::exception_ptr, bool> ready_;
};

}  // namespace quillmere::tidal
