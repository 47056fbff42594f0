#include "library/bridge/LibraryBridge.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <filesystem>

#include "library/ExactDuplicateIndex.hpp"
#include "library/bridge/BridgeMessages.hpp"
#include "library/bridge/LibrarySnapshot.hpp"

// Arguments of awaited calls are named objects, never temporaries made in the
// co_await expression itself: g++ 12 destroys those twice.

namespace quillmere::library {

namespace {

bool isLibraryAction(const std::string& action) {
  static const std::set<std::string, std::less<>> actions = {"load",   "add",           "rescan",        "refresh",
                                                             "remove", "hideDuplicates", "showDuplicates"};
  return actions.contains(action);
}

// Base-10 digits with an optional sign and nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // from_chars() takes a minus but no plus, so one plus is removed first: "+4" gives 4, while
  // "++4" is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so "8h" yields 8 with `end` before the
  // text's end and is refused; a number too large for 64 bits sets the error instead.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<platform::Uuid> folderId(const std::map<std::string, std::string>& fields) {
  const auto found = fields.find("id");
  if (found == fields.end()) return std::nullopt;
  return platform::Uuid::parse(found->second);
}

// The page's hook runs on the main thread; the store awaits it from its workers.
asio::awaitable<void> reportProgress(std::shared_ptr<LibraryPage> page, std::string folder, std::int64_t completed,
                                     std::int64_t total) {
  try {
    co_await page->progress(std::move(folder), completed, total);
  } catch (...) {
    // A failing page never changes the course of a scan.
  }
}

asio::awaitable<void> reportDuplicateProgress(std::shared_ptr<LibraryPage> page, std::int64_t completed,
                                              std::int64_t total) {
  // An exception let through here would travel by way of the awaiting callback into the store's
  // index work.
  try {
    co_await page->duplicateProgress(completed, total);
  } catch (...) {
  }
}

asio::awaitable<void> serveMediaMap(const std::vector<const LibraryTrack*>& tracks,
                                    const SnapshotSettings& settings,
                                    const std::function<void(bridges::MediaMap)>& updateMediaFiles) {
  // A coroutine spawned from the pool runs inline up to its first wait: this
  // hop lets the text be written on another worker meanwhile.
  const auto workers = co_await asio::this_coro::executor;
  auto hop = asio::post(workers, asio::use_awaitable);
  co_await std::move(hop);
  if (updateMediaFiles) updateMediaFiles(snapshotMediaMap(tracks, settings));
  co_return;
}

asio::awaitable<platform::Utf8Text> writeSnapshotText(const std::vector<LibraryFolder>& folders,
                                                      const std::vector<const LibraryTrack*>& tracks,
                                                      const DuplicateMap& duplicates,
                                                      const SnapshotSettings& settings) {
  co_return encodeLibrarySnapshot(snapshotText(folders, tracks, duplicates, settings));
}

// Off the main thread: the duplicate map, then the media map handed to the
// server and the JSON text, made at the same time on two workers; the page
// hears of the snapshot only once both are done.
asio::awaitable<platform::Utf8Text> publishSnapshot(std::shared_ptr<LibraryStore> store, FolderList folders,
                                                    SnapshotSettings settings,
                                                    std::function<void(bridges::MediaMap)> updateMediaFiles) {
  const auto tracks = distinctTracks(*folders);
  DuplicateMap duplicates;
  if (settings.duplicatesHidden) {
    std::vector<LibraryTrack> copies;
    copies.reserve(tracks.size());
    for (const LibraryTrack* track : tracks) copies.push_back(*track);
    duplicates = co_await store->cachedDuplicates(std::move(copies));
  }
  const auto workers = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
                  asio::co_spawn(workers, serveMediaMap(tracks, settings, updateMediaFiles),
                                 asio::experimental::deferred),
                  asio::co_spawn(workers, writeSnapshotText(*folders, tracks, duplicates, settings),
                                 asio::experimental::deferred))
                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, serving, writing, text] = co_await std::move(both);
  if (serving) std::rethrow_exception(serving);
  if (writing) std::rethrow_exception(writing);
  co_return std::move(text);
}

}  // namespace

// Clears the busy flag however the operation ends, also when its frame is
// destroyed unfinished.
struct LibraryBridge::Busy {
  // The guard does not set `writing_`; whoever creates it must have claimed the flag already. It
  // holds the bridge weakly so that an unfinished operation's guard does not extend the bridge's
  // life.
  explicit Busy(std::weak_ptr<LibraryBridge> bridge) : bridge(std::move(bridge)) {}
  // A copy would clear the flag when it died, while the operation was still running.
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy() { end(); }
  void end() {
    if (auto self = bridge.lock()) self->writing_ = false;
    bridge.reset();
  }
  std::weak_ptr<LibraryBridge> bridge;
};

std::shared_ptr<LibraryBridge> LibraryBridge::create(std::string origin, std::string mediaRoot,
                                                     std::function<void(bridges::MediaMap)> updateMediaFiles,
                                                     Environment environment) {
  return std::shared_ptr<LibraryBridge>(
      new LibraryBridge(std::move(origin), std::move(mediaRoot), std::move(updateMediaFiles), std::move(environment)));
}

LibraryBridge::LibraryBridge(std::string origin, std::string mediaRoot,
                             std::function<void(bridges::MediaMap)> updateMediaFiles, Environment environment)
    : origin_(std::move(origin)),
      mediaRoot_(std::move(mediaRoot)),
      updateMediaFiles_(std::move(updateMediaFiles)),
      env_(std::move(environment)) {
  try {
    if (!env_.openStore) throw std::runtime_error("The library is not available.");
    store_ = env_.openStore();
    if (!store_) throw std::runtime_error("The library is not available.");
  } catch (const std::exception& error) {
    store_.reset();
    storeError_ = error.what();
  }
}

// Ends a refresh that is still sleeping; that task holds the bridge only weakly, so it does not
// keep this destructor from running.
LibraryBridge::~LibraryBridge() { refreshTask_.cancel(); }

void LibraryBridge::setWindow(std::weak_ptr<platform::Window> window) {
  window_ = window;
  if (env_.chooser) env_.chooser->setWindow(std::move(window));
}

bool LibraryBridge::acceptsSender(const platform::WebView& view) const {
  // Cleared first, so that a refused view cannot leave the hooks of an earlier sender behind for
  // receive() to use.
  sender_.reset();
  if (!sentFromWindow(window_, view, true) || !env_.pageFor) return false;
  sender_ = env_.pageFor(view);
  return sender_ != nullptr;
}

void LibraryBridge::receive(const nlohmann::json& body) {
  // Taking the hooks out makes one acceptance good for one message; a receive() without a fresh
  // acceptsSender() does nothing.
  auto page = std::move(sender_);
  sender_.reset();
  if (page) handle(body, std::move(page));
}

void LibraryBridge::handle(const nlohmann::json& body, std::shared_ptr<LibraryPage> page) {
  auto fields = stringMessage(body);
  if (!fields || !page) return;
  const std::string action = fields->at("action");
  if (action == "setRefreshInterval") {
    setRefreshInterval(*fields, page);
    return;
  }
  if (!isLibraryAction(action) || writing_) return;
  // Set before the task starts, so a second action in the same turn is dropped.
  writing_ = true;
  // A running automatic refresh has `writing_` set and would have ended this call above, so what
  // is cancelled here is at most one still waiting. runOperation() schedules a new one when it
  // ends.
  refreshTask_.cancel();
  asio::co_spawn(env_.main, runOperation(action, std::move(*fields), std::move(page)), asio::detached);
}

std::int64_t LibraryBridge::refreshHours() const {
  const auto hours = env_.defaults->int64Value(refreshHoursKey);
  return hours && (*hours == 2 || *hours == 4 || *hours == 8) ? *hours : 0;
}

bool LibraryBridge::duplicatesHidden() const { return env_.defaults->boolValue(duplicatesHiddenKey).value_or(false); }

void LibraryBridge::setRefreshInterval(const std::map<std::string, std::string>& fields,
                                       const std::shared_ptr<LibraryPage>& page) {
  const auto found = fields.find("hours");
  if (found == fields.end()) return;
  const auto hours = parseInteger(found->second);
  // Zero is accepted too: it is how the page turns the automatic refresh off. A missing, malformed
  // or other value leaves both the setting and the current schedule alone.
  if (!hours || (*hours != 0 && *hours != 2 && *hours != 4 && *hours != 8)) return;
  try {
    env_.defaults->setInt64(refreshHoursKey, *hours);
  } catch (const std::exception&) {
    return;  // the stored choice stays; nothing to reschedule
  }
  if (!writing_) scheduleRefresh(page);
}

void LibraryBridge::scheduleRefresh(const std::shared_ptr<LibraryPage>& page) {
  // Cancelling comes before the checks, so that choosing 0 hours also stops a refresh that was
  // already waiting.
  refreshTask_.cancel();
  const std::int64_t hours = refreshHours();
  if (hours == 0 || !store_) return;
  using std::chrono::duration_cast;
  const auto interval = std::chrono::duration_cast<platform::BootClock::duration>(std::chrono::hours(hours));
  // Without a recorded date the whole interval counts as elapsed and the refresh is due at once.
  // With 4 hours chosen, a refresh 1 hour ago gives a delay of 3 hours, and one 6 hours ago gives
  // -2, raised to 0. A date in the future, as after the clock was set back, counts as 0 elapsed
  // and waits the full 4 hours.
  auto elapsed = interval;
  if (const auto last = env_.defaults->dateValue(lastRefreshKey)) {
    elapsed = std::max(duration_cast<platform::BootClock::duration>(env_.now() - *last), platform::BootClock::duration{});
  }
  const auto delay = std::max(interval - elapsed, platform::BootClock::duration{});
  refreshTask_ = platform::spawn(env_.main, automaticRefresh(weak_from_this(), page, env_.clock, delay));
}

asio::awaitable<void> LibraryBridge::automaticRefresh(std::weak_ptr<LibraryBridge> weak,
                                                      std::shared_ptr<LibraryPage> page,
                                                      std::shared_ptr<platform::Clock> clock,
                                                      platform::BootClock::duration delay) {
  try {
    co_await clock->sleepFor(delay);
  } catch (...) {
    co_return;  // cancelled: a newer schedule replaced this one
  }
  auto self = weak.lock();
  // All of this may have changed during the sleep, so it is checked on waking. Giving up because
  // of a running operation loses no schedule, since that operation sets a new one at its end.
  if (!self || !page->alive() || self->writing_ || self->refreshHours() == 0) co_return;
  // Nothing is awaited between the check and this claim, so no other main-thread task can claim
  // the flag in between.
  self->writing_ = true;
  {
    Busy busy(weak);
    try {
      // An empty optional selects every folder, whereas an optional holding an empty list selects
      // none.
      std::optional<std::vector<platform::Uuid>> everyFolder;
      co_await self->refreshLibrary(page, std::move(everyFolder), true, true);
    } catch (const std::exception& error) {
      page->fail(error.what());
    }
  }
  // This cancels and replaces the handle of the very task that is running, so it has to stay the
  // last step, with nothing awaited after it.
  self->scheduleRefresh(page);
}

asio::awaitable<void> LibraryBridge::runOperation(std::string action, std::map<std::string, std::string> fields,
                                                  std::shared_ptr<LibraryPage> page) {
  // Keeps the bridge alive across the awaits below, which go on using its members.
  auto self = shared_from_this();
  {
    Busy busy(weak_from_this());
    try {
      // perform() takes its arguments by reference; they live in this frame, which waits until it
      // has finished.
      co_await perform(action, fields, page);
    } catch (const std::exception& error) {
      page->fail(error.what());
    }
  }
  // Runs after the guard's block has closed, so a refresh that is due at once does not find this
  // operation's claim and give up.
  scheduleRefresh(page);
}

asio::awaitable<void> LibraryBridge::perform(const std::string& action, const std::map<std::string, std::string>& fields,
                                             const std::shared_ptr<LibraryPage>& page) {
  if (!store_) {
    page->fail(storeError_);
    co_return;
  }
  if (action == "load") {
    co_await load(page);
  } else if (action == "refresh") {
    std::optional<std::vector<platform::Uuid>> everyFolder;
    co_await refreshLibrary(page, std::move(everyFolder), true, true);
  } else if (action == "add") {
    co_await add(page);
  } else if (action == "rescan") {
    const auto id = folderId(fields);
    if (!id) {
      // A missing or unusable id changes nothing, but the page still gets the current library as
      // its answer.
      co_await sendLibrary(page);
      co_return;
    }
    std::vector<platform::Uuid> ids{*id};
    // Rescanning one folder is not a full refresh: it is not announced and leaves the last refresh
    // date alone, so the automatic schedule does not move.
    co_await refreshLibrary(page, std::move(ids), false, false);
  } else if (action == "remove") {
    const auto id = folderId(fields);
    if (!id) {
      co_await sendLibrary(page);
      co_return;
    }
    std::optional<std::string> failure;
    try {
      co_await store_->remove(*id);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      page->fail(*failure);
      co_return;
    }
    // Forgotten only once the removal succeeded; a folder that could not be removed keeps its
    // mark.
    unavailableFolders_.erase(*id);
    co_await sendLibrary(page);
  } else if (action == "hideDuplicates") {
    co_await hideDuplicates(page);
  } else if (action == "showDuplicates") {
    env_.defaults->setBool(duplicatesHiddenKey, false);
    co_await sendLibrary(page);
  }
}

asio::awaitable<void> LibraryBridge::load(std::shared_ptr<LibraryPage> page) {
  // The saved library goes out first, so the page has something to show while outdated folders are
  // rescanned; a second snapshot follows if there was work to do.
  co_await sendLibrary(page);
  auto outdated = co_await store_->foldersNeedingMetadataUpdate();
  const bool indexNeeded = duplicatesHidden() && co_await store_->needsDuplicateIndex();
  // When only the index is missing, `outdated` is an empty list rather than an empty optional, so
  // no folder is rescanned and just the index is rebuilt.
  if (!outdated.empty() || indexNeeded) co_await refreshLibrary(page, std::move(outdated), false, true);
}

asio::awaitable<void> LibraryBridge::add(std::shared_ptr<LibraryPage> page) {
  std::optional<std::filesystem::path> chosen;
  std::string prompt = "Add Folder";
  if (env_.chooser) chosen = co_await env_.chooser->chooseFolder(std::move(prompt));
  if (!chosen) {
    co_await sendLibrary(page);
    co_return;
  }
  std::optional<std::string> failure;
  try {
    auto progress = progressFor(page);
    co_await store_->add(*chosen, progress);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    page->fail(*failure);
    co_return;
  }
  std::error_code ignored;
  auto resolved = std::filesystem::canonical(*chosen, ignored);
  if (resolved.empty()) resolved = *chosen;
  const auto folders = co_await store_->snapshot();
  const auto match = std::find_if(folders->begin(), folders->end(),
                                  [&](const LibraryFolder& folder) { return folder.directory == resolved; });
  if (match != folders->end()) unavailableFolders_.erase(match->id);

  std::optional<std::string> notice;
  if (duplicatesHidden()) {
    try {
      DuplicateProgress silent;
      co_await store_->refreshDuplicateIndex(std::move(silent));
    } catch (...) {
      notice = std::string(addIndexNotice);
    }
  }
  co_await sendLibrary(page, std::move(notice));
}

asio::awaitable<void> LibraryBridge::hideDuplicates(std::shared_ptr<LibraryPage> page) {
  std::optional<std::string> failure;
  try {
    auto progress = duplicateProgressFor(page);
    co_await store_->refreshDuplicateIndex(progress);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    page->fail(*failure);
    co_return;
  }
  // Set only after the index was built; if that fails, the setting stays as it was.
  env_.defaults->setBool(duplicatesHiddenKey, true);
  co_await sendLibrary(page);
}

asio::awaitable<void> LibraryBridge::refreshLibrary(std::shared_ptr<LibraryPage> page,
                                                    std::optional<std::vector<platform::Uuid>> ids, bool full,
                                                    bool announce) {
  const auto folders = co_await store_->snapshot();
  std::vector<platform::Uuid> selection;
  for (const auto& folder : *folders) {
    if (ids && std::find(ids->begin(), ids->end(), folder.id) == ids->end()) continue;
    if (std::find(selection.begin(), selection.end(), folder.id) == selection.end()) selection.push_back(folder.id);
  }
  const bool indexNeeded = duplicatesHidden() && co_await store_->needsDuplicateIndex();

  if (selection.empty() && !indexNeeded) {
    co_await sendLibrary(page);
  } else {
    if (announce) {
      try {
        co_await page->beginRefresh();
      } catch (...) {
        // The refresh goes on without the page's announcement.
      }
    }
    bool changed = false;
    bool returned = false;
    for (const auto& id : selection) {
      bool failed = false;
      try {
        auto progress = progressFor(page);
        changed = co_await store_->rescan(id, progress) || changed;
      } catch (...) {
        failed = true;
      }
      if (failed) {
        unavailableFolders_.insert(id);
      } else if (unavailableFolders_.erase(id) > 0) {
        returned = true;
      }
    }
    std::optional<std::string> notice;
    if (duplicatesHidden() && (indexNeeded || changed || returned)) {
      try {
        DuplicateProgress silent;
      co_await store_->refreshDuplicateIndex(std::move(silent));
      } catch (...) {
        notice = std::string(refreshIndexNotice);
      }
    }
    const bool someUnavailable = std::any_of(selection.begin(), selection.end(),
                                             [&](const platform::Uuid& id) { return unavailableFolders_.contains(id); });
    if (someUnavailable) notice = std::string(someFoldersFailedNotice);
    co_await sendLibrary(page, std::move(notice));
  }
  if (full) {
    try {
      env_.defaults->setDate(lastRefreshKey, env_.now());
    } catch (...) {
      // An unwritable settings file leaves the schedule counting from the older date.
    }
  }
}

asio::awaitable<void> LibraryBridge::sendLibrary(std::shared_ptr<LibraryPage> page) {
  std::optional<std::string> none;
  co_await sendLibrary(std::move(page), std::move(none));
}

asio::awaitable<void> LibraryBridge::sendLibrary(std::shared_ptr<LibraryPage> page, std::optional<std::string> notice) {
  if (!store_) {
    page->fail(storeError_);
    co_return;
  }
  auto folders = co_await store_->snapshot();
  SnapshotSettings settings;
  settings.mediaRoot = mediaRoot_;
  settings.artworkDirectory = store_->artworkDirectory();
  settings.unavailableFolders = unavailableFolders_;
  settings.duplicatesHidden = duplicatesHidden();
  settings.refreshHours = refreshHours();
  settings.notice = std::move(notice);

  // The same saved state with the same settings is the same text: it is made
  // once per change, and the server already serves its map.
  platform::Utf8Text text;
  std::optional<std::string> failure;
  const bool unchanged = sent_.text.shared() && !sent_.folders.owner_before(folders) &&
                         !folders.owner_before(sent_.folders) && sent_.settings == settings;
  if (unchanged) {
    text = sent_.text;
  } else {
    sent_ = {};
    try {
      auto work = asio::co_spawn(env_.workers, publishSnapshot(store_, folders, settings, updateMediaFiles_),
                                 asio::use_awaitable);
      text = co_await std::move(work);
      sent_ = {folders, std::move(settings), text};
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!failure) {
    try {
      co_await page->update(std::move(text));
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (failure) page->fail(*failure);
}

ScanProgress LibraryBridge::progressFor(const std::shared_ptr<LibraryPage>& page) const {
  // Captures the executor and the page but not the bridge, because the store calls this from its
  // workers.
  return [main = env_.main, page](std::string folder, std::int64_t completed,
                                  std::optional<std::int64_t> total) -> asio::awaitable<void> {
    // An unknown total is passed on as -1: 40 files done without a total reach the page as 40 and
    // -1.
    auto call = asio::co_spawn(main, reportProgress(page, std::move(folder), completed, total.value_or(-1)),
                               asio::use_awaitable);
    co_await std::move(call);
  };
}

DuplicateProgress LibraryBridge::duplicateProgressFor(const std::shared_ptr<LibraryPage>& page) const {
  return [main = env_.main, page](std::int64_t completed, std::int64_t total) -> asio::awaitable<void> {
    auto call = asio::co_spawn(main, reportDuplicateProgress(page, completed, total), asio::use_awaitable);
    // Waiting for the page's hook holds the store back until the report was handled, so reports
    // cannot pile up on the main thread.
    co_await std::move(call);
  };
}

}  // namespace quillmere::library
