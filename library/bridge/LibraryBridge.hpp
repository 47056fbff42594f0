#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/BridgeFactories.hpp"
#include "library/bridge/FolderChooser.hpp"
#include "library/bridge/LibraryPage.hpp"
#include "library/bridge/LibrarySnapshot.hpp"
#include "library/bridge/LibraryStore.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::library {

// The page's "musicLibrary" handler (no reply): loads, adds, rescans, removes
// and refreshes library folders, hides and shows duplicates, and refreshes the
// whole library on the page's schedule. Everything the page learns reaches it
// through the hooks of `window.quillmereLibrary` (LibraryPage).
//
// One operation at a time: `writing_` is set before an accepted action's task
// starts and by a waking automatic refresh, and every library action that
// arrives meanwhile is dropped, never queued; only "setRefreshInterval" is
// handled while busy. Every operation end clears the flag (exceptions too) and
// restarts the schedule, which is what applies an interval set while busy.
//
// Threads: main thread only (the main executor); the store is an actor of its
// own, and the snapshot and its media map are built on the worker executor so
// a large library never stalls the window.
class LibraryBridge : public bridges::PageBridge, public std::enable_shared_from_this<LibraryBridge> {
 public:
  static constexpr std::string_view refreshHoursKey = "quillmere-library-refresh-hours";
  static constexpr std::string_view duplicatesHiddenKey = "quillmere-library-duplicates-hidden";
  static constexpr std::string_view lastRefreshKey = "quillmere-library-last-refresh";

  static constexpr std::string_view someFoldersFailedNotice =
      "Some folders couldn\u2019t be refreshed. Their saved tracks are still listed.";
  static constexpr std::string_view refreshIndexNotice =
      "The library was refreshed, but its duplicate index couldn\u2019t be saved.";
  static constexpr std::string_view addIndexNotice =
      "The folder was added, but its duplicate index couldn\u2019t be saved.";

  struct Environment {
    platform::MainThreadExecutor main;
    asio::any_io_executor workers;
    std::shared_ptr<platform::UserDefaults> defaults;
    // The automatic refresh sleeps on it; the real one counts time asleep.
    std::shared_ptr<platform::Clock> clock;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::shared_ptr<FolderChooser> chooser;
    // Opens the run's store; what it throws is kept and reported to the page.
    std::function<std::shared_ptr<LibraryStore>()> openStore;
    // The hooks on the web view that sent a message.
    std::function<std::shared_ptr<LibraryPage>(const platform::WebView&)> pageFor;
  };

  static std::shared_ptr<LibraryBridge> create(std::string origin, std::string mediaRoot,
                                               std::function<void(bridges::MediaMap)> updateMediaFiles,
                                               Environment environment);
  ~LibraryBridge() override;

  // bridges::PageBridge: the view must be in the player window; its hooks are
  // taken for the message that follows at once.
  void setWindow(std::weak_ptr<platform::Window> window) override;
  bool acceptsSender(const platform::WebView& view) const override;
  void receive(const nlohmann::json& body) override;

  // An accepted message from the page whose hooks are `page`.
  void handle(const nlohmann::json& body, std::shared_ptr<LibraryPage> page);

  // 2, 4 or 8 from the defaults; 0 (off) for anything else.
  std::int64_t refreshHours() const;
  bool busy() const { return writing_; }
  bool refreshPending() const { return refreshTask_ && !refreshTask_.isFinished() && !refreshTask_.isCancelled(); }
  const std::set<platform::Uuid>& unavailableFolders() const { return unavailableFolders_; }
  const std::string& mediaRoot() const { return mediaRoot_; }

 private:
  struct Busy;

  LibraryBridge(std::string origin, std::string mediaRoot, std::function<void(bridges::MediaMap)> updateMediaFiles,
                Environment environment);

  void setRefreshInterval(const std::map<std::string, std::string>& fields, const std::shared_ptr<LibraryPage>& page);
  void scheduleRefresh(const std::shared_ptr<LibraryPage>& page);
  static asio::awaitable<void> automaticRefresh(std::weak_ptr<LibraryBridge> weak, std::shared_ptr<LibraryPage> page,
                                                std::shared_ptr<platform::Clock> clock,
                                                platform::BootClock::duration delay);
  asio::awaitable<void> runOperation(std::string action, std::map<std::string, std::string> fields,
                                     std::shared_ptr<LibraryPage> page);
  asio::awaitable<void> perform(const std::string& action, const std::map<std::string, std::string>& fields,
                                const std::shared_ptr<LibraryPage>& page);
  asio::awaitable<void> load(std::shared_ptr<LibraryPage> page);
  asio::awaitable<void> add(std::shared_ptr<LibraryPage> page);
  asio::awaitable<void> hideDuplicates(std::shared_ptr<LibraryPage> page);
  asio::awaitable<void> refreshLibrary(std::shared_ptr<LibraryPage> page, std::optional<std::vector<platform::Uuid>> ids,
                                       bool full, bool announce);
  asio::awaitable<void> sendLibrary(std::shared_ptr<LibraryPage> page);
  asio::awaitable<void> sendLibrary(std::shared_ptr<LibraryPage> page, std::optional<std::string> notice);
  ScanProgress progressFor(const std::shared_ptr<LibraryPage>& page) const;
  DuplicateProgress duplicateProgressFor(const std::shared_ptr<LibraryPage>& page) const;
  bool duplicatesHidden() const;

  const std::string origin_;
  const std::string mediaRoot_;
  const std::function<void(bridges::MediaMap)> updateMediaFiles_;
  Environment env_;
  std::weak_ptr<platform::Window> window_;
  std::shared_ptr<LibraryStore> store_;
  // The last snapshot text that was made, for the saved state it was made of
  // (held weakly: a state the store has moved on from is not kept alive) and
  // the settings it was made with.
  struct SentSnapshot {
    std::weak_ptr<const std::vector<LibraryFolder>> folders;
    SnapshotSettings settings;
    platform::Utf8Text text;
  };
  SentSnapshot sent_;
  std::string storeError_;  // why there is no store
  bool writing_ = false;
  platform::TaskHandle refreshTask_;
  // Folders whose last rescan in this run threw; never stored.
  std::set<platform::Uuid> unavailableFolders_;
  // The hooks of the sender that acceptsSender() just admitted.
  mutable std::shared_ptr<LibraryPage> sender_;
};

}  // namespace quillmere::library
