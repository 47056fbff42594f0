#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/LibraryError.hpp"
#include "library/bridge/FolderChooser.hpp"
#include "library/bridge/LibraryPage.hpp"
#include "library/bridge/LibraryStore.hpp"

namespace quillmere::library::testing {

// Runs everything that is ready on the test's context, which stands for both the
// main thread and the workers, so the order of events is the same every run.
inline void settle(asio::io_context& context) {
  // One poll may leave the context stopped, so it repeats until a pass runs nothing. A coroutine
  // waiting at a closed gate has no ready handler and does not keep the loop going.
  for (;;) {
    // A context that ran out of work is stopped, and poll would then return 0 even with new work
    // posted.
    context.restart();
    if (context.poll() == 0) break;
  }
}

// Holds a coroutine until opened (for operations that must still run while the
// test does something else).
class Gate {
 public:
  // The timer never expires by itself; only the cancel in open() ends the wait.
  explicit Gate(asio::io_context& context) : timer_(context, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    // Cancelling a timer nobody waits on has no lasting effect, so a gate opened early must be
    // remembered here.
    if (open_) co_return;
    std::error_code ignored;
    // Cancelling completes the wait with an error code. Redirecting it keeps the coroutine from
    // throwing when the gate opens.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void open() {
    // A gate stays open: later waits return at once.
    open_ = true;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  bool open_ = false;
};

// Records every hook call in order ("update", "beginRefresh", "fail: ...",
// "progress: name 1/2", "duplicates: 1/2").
class RecordingPage : public LibraryPage {
 public:
  bool alive() const override { return isAlive; }
  asio::awaitable<void> update(platform::Utf8Text snapshot) override {
    calls.push_back("update");
    texts.push_back(snapshot.str());
    snapshots.push_back(nlohmann::json::parse(snapshot.str()));
    if (failUpdate) throw std::runtime_error("window.quillmereLibrary is undefined");
    co_return;
  }
  asio::awaitable<void> beginRefresh() override {
    calls.push_back("beginRefresh");
    if (failBeginRefresh) throw std::runtime_error("no hook");
    co_return;
  }
  void fail(std::string message) override { calls.push_back("fail: " + message); }
  asio::awaitable<void> progress(std::string folder, std::int64_t completed, std::int64_t total) override {
    calls.push_back("progress: " + folder + " " + std::to_string(completed) + "/" + std::to_string(total));
    co_return;
  }
  asio::awaitable<void> duplicateProgress(std::int64_t completed, std::int64_t total) override {
    calls.push_back("duplicates: " + std::to_string(completed) + "/" + std::to_string(total));
    co_return;
  }

  std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
  // Needs at least one earlier update; back() on an empty vector is undefined.
  const nlohmann::json& last() const { return snapshots.back(); }

  std::vector<std::string> calls;
  std::vector<std::string> texts;
  std::vector<nlohmann::json> snapshots;
  bool isAlive = true;
  bool failUpdate = false;
  bool failBeginRefresh = false;
};

// A store in memory that records the operations asked of it.
class FakeStore : public LibraryStore {
 public:
  explicit FakeStore(asio::io_context& context) : gate(context) {}

  const std::filesystem::path& artworkDirectory() const override { return artwork; }
  // A new list at every call (the tests change `folders` directly), unless
  // the test keeps one saved state.
  asio::awaitable<FolderList> snapshot() override {
    calls.push_back("snapshot");
    if (snapshotFails) throw std::runtime_error("The store stopped.");
    if (!keepList || !kept) kept = std::make_shared<const std::vector<LibraryFolder>>(folders);
    co_return kept;
  }
  asio::awaitable<std::vector<platform::Uuid>> foldersNeedingMetadataUpdate() override {
    calls.push_back("outdated");
    co_return outdated;
  }
  asio::awaitable<void> add(std::filesystem::path location, ScanProgress progress) override {
    calls.push_back("add " + location.string());
    std::error_code ignored;
    if (auto resolved = std::filesystem::weakly_canonical(location, ignored); !ignored) location = resolved;
    std::string name = location.filename().string();
    std::optional<std::int64_t> counting;
    if (progress) co_await progress(name, 0, counting);
    if (addFails) throw LibraryError::noPermission();
    for (const auto& folder : folders)
      if (folder.directory == location) co_return;
    folders.push_back(LibraryFolder{platform::Uuid::random(), location, {}, {}, 1, "/"});
  }
  asio::awaitable<bool> rescan(platform::Uuid id, ScanProgress progress) override {
    calls.push_back("rescan");
    if (holdRescans) co_await gate.wait();
    std::string name = "Music";
    std::optional<std::int64_t> one = 1;
    if (progress) co_await progress(name, 1, one);
    if (failingRescans.contains(id)) throw LibraryError::noSuchFile();
    co_return changing;
  }
  asio::awaitable<void> remove(platform::Uuid id) override {
    calls.push_back("remove");
    if (removeFails) throw LibraryError(LibraryError::Code::fileSystem, "The catalog couldn’t be saved.");
    std::erase_if(folders, [&](const LibraryFolder& folder) { return folder.id == id; });
    co_return;
  }
  asio::awaitable<bool> needsDuplicateIndex() override {
    calls.push_back("needsIndex");
    co_return indexNeeded;
  }
  asio::awaitable<void> refreshDuplicateIndex(DuplicateProgress progress) override {
    calls.push_back(progress ? "index with progress" : "index");
    if (progress) {
      co_await progress(0, 4);
      co_await progress(4, 4);
    }
    if (indexFails) throw LibraryError(LibraryError::Code::fileSystem, "The index couldn’t be saved.");
    indexNeeded = false;
  }
  asio::awaitable<DuplicateMap> cachedDuplicates(std::vector<LibraryTrack>) override {
    calls.push_back("duplicates");
    co_return duplicates;
  }

  std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

  std::filesystem::path artwork = "/data/Artwork";
  std::vector<LibraryFolder> folders;
  std::vector<platform::Uuid> outdated;
  DuplicateMap duplicates;
  std::set<platform::Uuid> failingRescans;
  bool snapshotFails = false;
  bool addFails = false;
  bool removeFails = false;
  bool indexFails = false;
  bool indexNeeded = false;
  bool changing = false;
  bool holdRescans = false;
  bool keepList = false;
  FolderList kept;
  Gate gate;
  std::vector<std::string> calls;
};

// Answers the open panel as the test says, optionally only once opened.
class FakeChooser : public FolderChooser {
 public:
  explicit FakeChooser(asio::io_context& context) : gate(context) {}
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string prompt) override {
    prompts.push_back(prompt);
    if (hold) co_await gate.wait();
    // Read after the gate opens, so a test may still change the answer while the panel is held
    // open.
    co_return answer;
  }
  std::optional<std::filesystem::path> answer;
  bool hold = false;
  Gate gate;
  std::vector<std::string> prompts;
};

}  // namespace quillmere::library::testing
