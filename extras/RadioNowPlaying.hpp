#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridges/PageBridge.hpp"
#include "extras/RadioMetadataConnection.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::extras {

// "radioNowPlaying": the page names the station it plays ({"id", "url"}); the
// program opens its own connection to that stream, reads the titles it
// announces and calls `window.quillmereRadioTitle(id, title)` on each change.
// One stream at a time; any message stops the current watch first, so an empty
// object is how the page stops watching. Nothing is ever answered.
//
// Threads: the bridge lives on the main thread. Each watch runs on a strand of
// its own; titles come back to the main thread, where the revision taken when
// the watch began must still be current, so a title already on its way from an
// overtaken watch is dropped.
class RadioNowPlaying : public bridges::PageBridge, public std::enable_shared_from_this<RadioNowPlaying> {
 public:
  struct Setup {
    std::string origin;
    platform::MainThreadExecutor main;
    platform::Runtime* runtime = nullptr;  // outlives the bridge
    RadioWatchTiming timing;
  };

  // The longest stream link the page may name.
  static constexpr std::size_t maxUrlCharacters = 4096;

  static std::shared_ptr<RadioNowPlaying> create(Setup setup);
  ~RadioNowPlaying() override;

  // The page is the window's content view.
  void setWindow(std::weak_ptr<platform::Window> window) override;
  // A page outside any window (tests).
  void setPageView(std::weak_ptr<platform::WebView> view);
  bool acceptsSender(const platform::WebView& sender) const override;
  void receive(const nlohmann::json& body) override;

  std::int64_t revision() const { return revision_; }
  // The stream link a message may name: http(s), a host, no credentials.
  static std::optional<platform::Url> streamUrl(const nlohmann::json& url);

 private:
  explicit RadioNowPlaying(Setup setup);
  std::shared_ptr<platform::WebView> pageView() const;
  void showTitle(std::int64_t watchRevision, const std::weak_ptr<platform::WebView>& view, std::int64_t id,
                 const std::string& title);

  Setup setup_;
  std::shared_ptr<platform::HttpClient> client_;
  std::weak_ptr<platform::Window> window_;
  std::weak_ptr<platform::WebView> view_;
  platform::TaskHandle watch_;
  std::int64_t revision_ = 0;
};

}  // namespace quillmere::extras
