#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "library/bridge/LibraryBridge.hpp"
#include "library/bridge/WebViewLibraryPage.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "platform/runtime/Sha256.hpp"
#include "platform/web/WebError.hpp"
#include "tests/BridgeFakes.hpp"

namespace quillmere::library {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeChooser;
using testing::FakeStore;
using testing::RecordingPage;
using testing::settle;

// The id is the hash of the name alone, so two tracks made with the same name count as one track
// to the bridge even when their files differ.
LibraryTrack makeTrack(const std::string& name, std::optional<std::string> artwork = std::nullopt) {
  LibraryTrack track;
  track.id = platform::sha256Hex(name);
  track.file = "/music/" + name + ".mp3";
  track.title = name;
  track.artist = "Nina";
  track.album = "Blue";
  track.duration = 61.5;
  track.artworkID = std::move(artwork);
  return track;
}

// Each call draws a new random id, so tests read it back from the store's folders instead of
// knowing it beforehand.
LibraryFolder makeFolder(const std::string& directory, std::vector<LibraryTrack> tracks) {
  return LibraryFolder{platform::Uuid::random(), directory, {}, std::move(tracks), 1, "/"};
}

class LibraryBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  void make(bool storeOpens = true) {
    LibraryBridge::Environment environment;
    environment.main = context.get_executor();
    environment.workers = context.get_executor();
    environment.defaults = defaults;
    environment.clock = clock;
    environment.now = [this] { return wallNow; };
    environment.chooser = chooser;
    environment.openStore = [this, storeOpens]() -> std::shared_ptr<LibraryStore> {
      if (!storeOpens) throw LibraryError(LibraryError::Code::unreadableCatalog, "Library.json couldn’t be read.");
      return store;
    };
    bridge = LibraryBridge::create("http://127.0.0.1:41973/", "/library-abc", [this](bridges::MediaMap map) {
      served.push_back(std::move(map));
    }, std::move(environment));
  }
  void send(const json& body) {
    bridge->handle(body, page);
    settle(context);
  }
  json lastSnapshot() const { return page->last(); }

  asio::io_context context;
  testing::TempFolder folder{"library-bridge"};
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(folder.path());
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(context);
  std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>(context);
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  std::vector<bridges::MediaMap> served;
  std::shared_ptr<LibraryBridge> bridge;
};

TEST_F(LibraryBridgeTest, TheSnapshotListsEachTrackOnceAndServesExactlyItsPaths) {
  auto shared = makeTrack("shared", "art1");
  auto second = makeTrack("second", "art1");
  auto plain = makeTrack("plain");
  plain.albumArtist = "Various";
  plain.duration.reset();
  plain.title = "Caf\u00e9 \xff";
  auto other = shared;
  other.file = "/elsewhere/shared.mp3";
  store->folders = {makeFolder("/music", {shared, second, plain}), makeFolder("/elsewhere", {other})};
  store->duplicates = {{second.id, shared.id}, {"unlisted", shared.id}};
  bridge->handle({{"action", "load"}}, page);
  settle(context);

  ASSERT_EQ(page->calls, (std::vector<std::string>{"update"}));
  const json snapshot = lastSnapshot();
  EXPECT_EQ(store->count("duplicates"), 0u) << "duplicates shown: the store is not asked";
  ASSERT_EQ(snapshot["tracks"].size(), 3u);
  EXPECT_EQ(snapshot["tracks"][0]["url"], "/library-abc/track/" + shared.id);
  EXPECT_EQ(snapshot["tracks"][0]["artwork"], "/library-abc/art/art1");
  EXPECT_EQ(snapshot["tracks"][0]["duration"], 61.5);
  EXPECT_FALSE(snapshot["tracks"][1].contains("duplicateOf"));
  EXPECT_FALSE(snapshot["tracks"][2].contains("artwork"));
  EXPECT_FALSE(snapshot["tracks"][2].contains("duration"));
  EXPECT_EQ(snapshot["tracks"][2]["albumArtist"], "Various");
  EXPECT_EQ(snapshot["tracks"][2]["title"], "Caf\u00e9 \ufffd") << "bytes that are not UTF-8 become U+FFFD";
  EXPECT_TRUE(std::all_of(page->texts[0].begin(), page->texts[0].end(), [](char c) { return c > 0; }))
      << "the text the page parses is plain ASCII";
  EXPECT_EQ(snapshot["folders"][1]["count"], 1) << "a track listed under an earlier folder still counts";
  EXPECT_EQ(snapshot["folders"][1]["alreadyListed"], json::array({0})) << "and is named by where it is listed";
  EXPECT_FALSE(snapshot["folders"][0].contains("alreadyListed"));
  EXPECT_EQ(snapshot["folders"][0]["name"], "music");
  EXPECT_EQ(snapshot["folders"][0]["path"], "/music");
  EXPECT_EQ(snapshot["folders"][0]["id"], store->folders[0].id.upperText());
  EXPECT_EQ(snapshot["folders"][0]["unavailable"], false);
  EXPECT_EQ(snapshot["duplicatesHidden"], false);
  EXPECT_EQ(snapshot["refreshHours"], 0);
  EXPECT_FALSE(snapshot.contains("notice"));

  ASSERT_EQ(served.size(), 1u);
  const auto& map = served.back();
  EXPECT_EQ(map.size(), 4u) << "three tracks and one shared artwork";
  EXPECT_EQ(map.at("/library-abc/track/" + shared.id), "/music/shared.mp3") << "the first folder's file is served";
  EXPECT_EQ(map.at("/library-abc/art/art1"), "/data/Artwork/art1.jpg");
  for (const auto& track : snapshot["tracks"]) EXPECT_TRUE(map.contains(track["url"].get<std::string>()));

  defaults->setBool(LibraryBridge::duplicatesHiddenKey, true);
  defaults->setInt64(LibraryBridge::refreshHoursKey, 8);
  send({{"action", "showDuplicates"}});
  EXPECT_FALSE(lastSnapshot()["duplicatesHidden"]);
  EXPECT_EQ(lastSnapshot()["refreshHours"], 8);
  EXPECT_EQ(store->calls.back(), "snapshot") << "showing duplicates leaves the index alone";

  store->indexNeeded = false;
  send({{"action", "hideDuplicates"}});
  const json hidden = lastSnapshot();
  EXPECT_TRUE(hidden["duplicatesHidden"]);
  EXPECT_EQ(hidden["tracks"][1]["duplicateOf"], shared.id);
  EXPECT_FALSE(hidden["tracks"][0].contains("duplicateOf"));
  EXPECT_EQ(page->count("duplicates: 0/4") + page->count("duplicates: 4/4"), 2u);
}

TEST_F(LibraryBridgeTest, TheTextIsMadeOncePerSavedStateAndSettings) {
  store->keepList = true;
  store->folders = {makeFolder("/music", {makeTrack("one", "art1"), makeTrack("two")})};
  defaults->setBool(LibraryBridge::duplicatesHiddenKey, true);
  send({{"action", "load"}});
  send({{"action", "load"}});
  ASSERT_EQ(page->texts.size(), 2u);
  EXPECT_EQ(page->texts[1], page->texts[0]);
  EXPECT_EQ(served.size(), 1u) << "the server already serves the same map";
  EXPECT_EQ(store->count("duplicates"), 1u) << "nothing of the text is made again";

  // Another setting, or another saved state, makes a new text.
  defaults->setInt64(LibraryBridge::refreshHoursKey, 4);
  send({{"action", "load"}});
  EXPECT_EQ(lastSnapshot()["refreshHours"], 4);
  store->folders.push_back(makeFolder("/more", {makeTrack("three")}));
  store->kept.reset();
  send({{"action", "load"}});
  EXPECT_EQ(lastSnapshot()["tracks"].size(), 3u);
  EXPECT_EQ(served.size(), 3u);
  EXPECT_EQ(store->count("duplicates"), 3u);
}

// A folder and its subfolder share their tracks; a file that took another's
// id repeats it in its own folder. Each is named where it is listed.
TEST_F(LibraryBridgeTest, EveryFolderNamesItsTracksListedBefore) {
  const auto a = makeTrack("a"), b = makeTrack("b"), c = makeTrack("c"), d = makeTrack("d");
  auto dAgain = d;
  dAgain.file = "/n/d again.mp3";
  store->folders = {makeFolder("/m", {a, b, c}), makeFolder("/m/sub", {c, b}), makeFolder("/n", {d, dAgain})};
  send({{"action", "load"}});
  const json snapshot = lastSnapshot();
  ASSERT_EQ(snapshot["tracks"].size(), 4u);
  EXPECT_FALSE(snapshot["folders"][0].contains("alreadyListed"));
  EXPECT_EQ(snapshot["folders"][1]["alreadyListed"], json::array({2, 1}));
  EXPECT_EQ(snapshot["folders"][2]["alreadyListed"], json::array({3}));
}

// With nothing to serve the callback is still called, with an empty map, so paths published
// earlier can't linger. Comparing the whole snapshot also proves that no notice key is present.
TEST_F(LibraryBridgeTest, AnEmptyLibraryEmptiesTheServedMap) {
  send({{"action", "load"}});
  EXPECT_EQ(lastSnapshot(), json::parse(R"({"folders":[],"tracks":[],"duplicatesHidden":false,"refreshHours":0})"));
  ASSERT_EQ(served.size(), 1u);
  EXPECT_TRUE(served.back().empty());
}

// The values go straight into the defaults, past the check made when the page sets an interval, so
// this covers the check on reading: a stored 6 reads as 0, a stored 8 as 8.
TEST_F(LibraryBridgeTest, RefreshHoursOtherThanTwoFourOrEightReadAsOff) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{1, 0}, {3, 0}, {6, 0}, {24, 0}, {2, 2}, {8, 8}};
  for (const auto& [stored, read] : cases) {
    defaults->setInt64(LibraryBridge::refreshHoursKey, stored);
    EXPECT_EQ(bridge->refreshHours(), read) << stored;
  }
}

// Each row is one action with its complete list of page calls. Actions that turn out to have
// nothing to do, such as a cancelled add or a malformed id, still send an update, while messages
// with a value that isn't a string, an unknown action or no action reach the page not at all.
TEST_F(LibraryBridgeTest, ActionsFollowTheirPathsAndReportTheirFailures) {
  struct Case {
    std::string name;
    // Runs after the fakes have been replaced. The lambdas reach them through the fixture, so they
    // change the new objects and not those of the row before.
    std::function<void()> arrange;
    json body;
    std::vector<std::string> pageCalls;
  };
  // Needs a folder in the store, since at(0) throws on an empty list. Only a row whose id is a
  // question mark calls it.
  const auto folderId = [this] { return store->folders.at(0).id.upperText(); };
  const std::vector<Case> cases = {
      {"add cancelled", [] {}, {{"action", "add"}}, {"update"}},
      {"add failing", [&] { chooser->answer = "/music/new"; store->addFails = true; }, {{"action", "add"}},
       {"progress: new 0/-1", "fail: " + std::string(LibraryError::noPermission().what())}},
      {"add with an index that cannot be saved",
       [&] { chooser->answer = "/music/new"; defaults->setBool(LibraryBridge::duplicatesHiddenKey, true);
             store->indexFails = true; },
       {{"action", "add"}}, {"progress: new 0/-1", "update"}},
      {"rescan of an id that is not a UUID", [] {}, {{"action", "rescan"}, {"id", "folder-1"}}, {"update"}},
      {"remove without an id", [] {}, {{"action", "remove"}}, {"update"}},
      {"remove failing", [&] { store->folders = {makeFolder("/music", {})}; store->removeFails = true; },
       {{"action", "remove"}, {"id", "?"}}, {"fail: The catalog couldn’t be saved."}},
      {"hideDuplicates failing", [&] { store->indexFails = true; }, {{"action", "hideDuplicates"}},
       {"duplicates: 0/4", "duplicates: 4/4", "fail: The index couldn’t be saved."}},
      {"a store failing where nothing foresees it", [&] { store->snapshotFails = true; }, {{"action", "refresh"}},
       {"fail: The store stopped."}},
      {"a number among the values", [] {}, {{"action", "setRefreshInterval"}, {"hours", 2}}, {}},
      {"an id as a number", [] {}, {{"action", "rescan"}, {"id", 5}}, {}},
      {"an action of another name", [] {}, {{"action", "play"}}, {}},
      {"no action", [] {}, {{"id", "x"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes start each row with empty call lists and no failure switched on. The defaults are
    // shared by all rows, so the hidden flag that one row sets is removed by hand. The bridge must
    // be rebuilt after the chooser is replaced and before the row is arranged.
    store = std::make_shared<FakeStore>(context);
    chooser = std::make_shared<FakeChooser>(context);
    page = std::make_shared<RecordingPage>();
    defaults->remove(LibraryBridge::duplicatesHiddenKey);
    make();
    c.arrange();
    json body = c.body;
    // Folder ids are random and exist only after arrange has run, so the table holds a question
    // mark that is exchanged here for the real id.
    if (body.contains("id") && body["id"] == "?") body["id"] = folderId();
    send(body);
    EXPECT_EQ(page->calls, c.pageCalls);
    // Checked for the failing rows too: an operation that ended in an error but left the bridge
    // busy would block the library actions after it.
    EXPECT_FALSE(bridge->busy());
    // A failed index after a successful add is a notice within a normal update, not a failure,
    // because the folder itself was added.
    if (c.name == "add with an index that cannot be saved") {
      EXPECT_EQ(lastSnapshot()["notice"], LibraryBridge::addIndexNotice);
      EXPECT_EQ(lastSnapshot()["folders"].size(), 1u) << "the addition stays";
    }
    // The flag may only be stored once the index has succeeded. Otherwise the page would claim to
    // hide duplicates that were not worked out.
    if (c.name == "hideDuplicates failing") {
      EXPECT_FALSE(defaults->boolValue(LibraryBridge::duplicatesHiddenKey).value_or(false));
    }
  }
}

// The interval lives in the defaults and needs no store, so it is saved even here, but no refresh
// is scheduled for a library that can't be opened. No map is published either.
TEST_F(LibraryBridgeTest, AnUnopenedStoreFailsEveryLibraryActionButStillStoresTheInterval) {
  make(false);
  for (const char* action : {"load", "add", "refresh", "showDuplicates"}) send({{"action", action}});
  EXPECT_EQ(page->calls, std::vector<std::string>(4, "fail: Library.json couldn’t be read."));
  send({{"action", "setRefreshInterval"}, {"hours", "2"}});
  EXPECT_EQ(defaults->int64Value(LibraryBridge::refreshHoursKey), 2);
  EXPECT_FALSE(bridge->refreshPending());
  EXPECT_TRUE(served.empty());
}

TEST_F(LibraryBridgeTest, AddingAndRemovingClearTheUnavailableMark) {
  // A real directory is used because the chooser later answers with another spelling of the same
  // path.
  store->folders = {makeFolder(folder.path().string(), {})};
  const auto id = store->folders[0].id;
  store->failingRescans = {id};
  // The page is given ids in upper case. Sending one back in lower case shows that the id is
  // parsed and not compared as text.
  send({{"action", "rescan"}, {"id", id.lowerText()}});
  EXPECT_TRUE(bridge->unavailableFolders().contains(id));
  EXPECT_EQ(lastSnapshot()["notice"], LibraryBridge::someFoldersFailedNotice);
  EXPECT_EQ(lastSnapshot()["folders"][0]["unavailable"], true);
  EXPECT_EQ(page->count("beginRefresh"), 0u) << "a rescan is not announced";

  // The added dot names the same directory with different text, so the folder must be recognised
  // by more than its spelling.
  chooser->answer = folder.path() / "." ;
  send({{"action", "add"}});
  EXPECT_FALSE(bridge->unavailableFolders().contains(id)) << "adding the same folder again";
  EXPECT_EQ(lastSnapshot()["folders"][0]["unavailable"], false);

  // The store still fails this folder, so the rescan sets the mark again and gives the removal
  // below something to clear.
  send({{"action", "rescan"}, {"id", id.upperText()}});
  EXPECT_TRUE(bridge->unavailableFolders().contains(id));
  send({{"action", "remove"}, {"id", id.upperText()}});
  EXPECT_FALSE(bridge->unavailableFolders().contains(id));
  EXPECT_TRUE(lastSnapshot()["folders"].empty());
}

// A snapshot has room for one notice, so the rows fix which one wins. The index is rebuilt only if
// duplicates are hidden and something changed; in the last row its failure can't show because it
// is never asked.
TEST_F(LibraryBridgeTest, TheUnavailableNoticeWinsOverTheIndexNotice) {
  struct Case {
    std::string name;
    bool secondFails;
    bool indexFails;
    bool hidden;
    bool changing;
    std::optional<std::string_view> notice;
    bool rebuilt;
  };
  const std::vector<Case> cases = {
      {"both fail", true, true, true, true, LibraryBridge::someFoldersFailedNotice, true},
      {"only the index fails", false, true, true, true, LibraryBridge::refreshIndexNotice, true},
      {"nothing changed", false, false, true, false, std::nullopt, false},
      {"duplicates shown", false, true, false, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<FakeStore>(context);
    page = std::make_shared<RecordingPage>();
    make();
    store->folders = {makeFolder("/a", {}), makeFolder("/b", {})};
    // Only the second of the two folders fails. Both rescans are counted in each row, so a failing
    // folder neither stops the refresh nor is left out of it.
    if (c.secondFails) store->failingRescans = {store->folders[1].id};
    store->indexFails = c.indexFails;
    store->changing = c.changing;
    defaults->setBool(LibraryBridge::duplicatesHiddenKey, c.hidden);
    send({{"action", "refresh"}});
    EXPECT_EQ(page->calls.front(), "beginRefresh");
    EXPECT_EQ(store->count("rescan"), 2u);
    if (c.notice) {
      EXPECT_EQ(lastSnapshot()["notice"], *c.notice);
    } else {
      EXPECT_FALSE(lastSnapshot().contains("notice"));
    }
    EXPECT_EQ(store->count("index"), c.rebuilt ? 1u : 0u);
    // The date moves in each row, even when a folder or the index failed, so a failure doesn't
    // make the next automatic refresh due at once.
    EXPECT_EQ(defaults->dateValue(LibraryBridge::lastRefreshKey), wallNow) << "a full refresh moves the date";
  }
}

// The store reports no changes here, so what triggers the rebuild is the second folder going from
// unavailable to available. Its failure must not rebuild the index, and neither must rescanning
// the healthy folder in between.
TEST_F(LibraryBridgeTest, AFolderThatComesBackRebuildsTheIndexAlone) {
  store->folders = {makeFolder("/a", {}), makeFolder("/b", {})};
  const auto second = store->folders[1].id;
  store->failingRescans = {second};
  defaults->setBool(LibraryBridge::duplicatesHiddenKey, true);
  send({{"action", "rescan"}, {"id", second.upperText()}});
  ASSERT_EQ(store->count("index"), 0u);
  store->failingRescans.clear();
  send({{"action", "rescan"}, {"id", store->folders[0].id.upperText()}});
  EXPECT_FALSE(lastSnapshot().contains("notice")) << "an unavailable folder outside the selection";
  EXPECT_EQ(store->count("index"), 0u);
  send({{"action", "rescan"}, {"id", second.upperText()}});
  EXPECT_EQ(store->count("index"), 1u) << "the folder's return alone";
  EXPECT_FALSE(defaults->contains(LibraryBridge::lastRefreshKey)) << "rescans are not full refreshes";
}

// A load first sends the snapshot it has, then refreshes only if needed and sends a second one.
// The three steps are nothing to do, one outdated folder, and an index to build with no outdated
// folder.
TEST_F(LibraryBridgeTest, LoadRefreshesOutdatedFoldersOrAMissingIndexOnly) {
  store->folders = {makeFolder("/a", {}), makeFolder("/b", {})};
  send({{"action", "load"}});
  EXPECT_EQ(page->calls, (std::vector<std::string>{"update"}));
  EXPECT_EQ(store->count("needsIndex"), 0u) << "duplicates shown: the index is not asked";

  page->calls.clear();
  store->outdated = {store->folders[1].id};
  send({{"action", "load"}});
  EXPECT_EQ(page->calls, (std::vector<std::string>{"update", "beginRefresh", "progress: Music 1/1", "update"}));
  EXPECT_EQ(store->count("rescan"), 1u);

  page->calls.clear();
  store->outdated.clear();
  // No folder is outdated any more, so the refresh goes straight to the index: no folder progress
  // appears between beginRefresh and the final update.
  store->indexNeeded = true;
  defaults->setBool(LibraryBridge::duplicatesHiddenKey, true);
  send({{"action", "load"}});
  EXPECT_EQ(page->calls, (std::vector<std::string>{"update", "beginRefresh", "update"}));
  EXPECT_EQ(store->count("index"), 1u);
  EXPECT_FALSE(defaults->contains(LibraryBridge::lastRefreshKey));
}

TEST_F(LibraryBridgeTest, AnEmptyFullRefreshSendsOnlyTheSnapshotAndMovesTheDate) {
  // Makes beginRefresh fail if it is called at all. Without folders there is nothing to announce,
  // so the update has to arrive regardless.
  page->failBeginRefresh = true;
  send({{"action", "refresh"}});
  EXPECT_EQ(page->calls, (std::vector<std::string>{"update"}));
  EXPECT_EQ(defaults->dateValue(LibraryBridge::lastRefreshKey), wallNow);
}

TEST_F(LibraryBridgeTest, OneOperationAtATimeAndTheIntervalIsStoredWhileBusy) {
  // handle is called directly because send would run the first load to its end. The bridge is
  // already busy when handle returns, before the context has run anything.
  bridge->handle({{"action", "load"}}, page);
  bridge->handle({{"action", "load"}}, page);
  bridge->handle({{"action", "setRefreshInterval"}, {"hours", "2"}}, page);
  EXPECT_TRUE(bridge->busy());
  EXPECT_EQ(defaults->int64Value(LibraryBridge::refreshHoursKey), 2);
  EXPECT_FALSE(bridge->refreshPending()) << "the running operation reschedules when it ends";
  settle(context);
  EXPECT_EQ(page->count("update"), 2u) << "the second load was dropped; the due refresh ran after it";
  EXPECT_EQ(page->count("beginRefresh"), 0u) << "no folders: the automatic refresh sends only the snapshot";
  EXPECT_FALSE(bridge->busy());
  EXPECT_TRUE(bridge->refreshPending()) << "the next one is two hours away";
  EXPECT_EQ(clock->sleeperCount(), 1u);
}

TEST_F(LibraryBridgeTest, LibraryActionsDuringAnAutomaticRefreshAreDroppedAndOffStopsTheSchedule) {
  store->folders = {makeFolder("/a", {})};
  // Rescans now wait at the gate, so send returns with the automatic refresh still in progress.
  store->holdRescans = true;
  send({{"action", "setRefreshInterval"}, {"hours", "4"}});
  ASSERT_TRUE(bridge->busy()) << "never refreshed: due at once";
  EXPECT_EQ(page->calls, (std::vector<std::string>{"beginRefresh"}));
  send({{"action", "refresh"}});
  // Turning the interval off doesn't cancel the running refresh. It finishes, sends its one
  // update, and then finds nothing to schedule.
  send({{"action", "setRefreshInterval"}, {"hours", "0"}});
  EXPECT_EQ(store->count("rescan"), 1u);
  store->gate.open();
  settle(context);
  EXPECT_FALSE(bridge->busy());
  EXPECT_EQ(page->count("update"), 1u);
  EXPECT_FALSE(bridge->refreshPending()) << "off: nothing is scheduled after the refresh";
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

// The wait is the interval minus the time since the last full refresh, and never below zero: 8 h
// with 3 h gone leaves 5 h, while 2 h with 3 h gone is due at once. A date one hour ahead counts
// as now, giving 2 h and not 3 h. The third row also shows that a single plus sign is accepted.
TEST_F(LibraryBridgeTest, TheScheduleCountsFromTheLastFullRefresh) {
  struct Case {
    std::string hours;
    std::chrono::hours sinceLast;
    std::chrono::seconds wait;  // until the refresh starts
  };
  const std::vector<Case> cases = {
      {"2", 3h, 0s}, {"8", 3h, 5h}, {"+4", 1h, 3h}, {"2", -1h, 2h} /* a date in the future */,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours + " after " + std::to_string(c.sinceLast.count()) + " h");
    page = std::make_shared<RecordingPage>();
    make();
    defaults->setDate(LibraryBridge::lastRefreshKey, wallNow - c.sinceLast);
    send({{"action", "setRefreshInterval"}, {"hours", c.hours}});
    if (c.wait > 0s) {
      // One second early nothing may have happened; the last second starts the refresh. This fixes
      // the deadline from both sides.
      clock->advance(c.wait - 1s);
      settle(context);
      EXPECT_TRUE(page->calls.empty());
      clock->advance(1s);
      settle(context);
    }
    EXPECT_EQ(page->count("update"), 1u);
    // The stored date began at wallNow minus sinceLast, so equality proves that it was rewritten.
    // Only the manual clock was advanced, so the wall time is still the same.
    EXPECT_EQ(defaults->dateValue(LibraryBridge::lastRefreshKey), wallNow);
    EXPECT_TRUE(bridge->refreshPending()) << "the next one counts from this refresh";
  }
}

// The whole text has to be a number from the permitted set: fractions, spaces, trailing letters
// and a doubled sign are refused, not cut down to the 2 they contain. A refused message also
// starts no schedule, although a valid 8 is stored.
TEST_F(LibraryBridgeTest, InvalidIntervalsChangeNothing) {
  defaults->setInt64(LibraryBridge::refreshHoursKey, 8);
  for (const char* hours : {"3", "16", "-2", "2.5", "", " 2", "2x", "++2"}) {
    send({{"action", "setRefreshInterval"}, {"hours", hours}});
    EXPECT_EQ(defaults->int64Value(LibraryBridge::refreshHoursKey), 8) << hours;
  }
  send({{"action", "setRefreshInterval"}});
  EXPECT_EQ(defaults->int64Value(LibraryBridge::refreshHoursKey), 8);
  EXPECT_FALSE(bridge->refreshPending());
}

TEST_F(LibraryBridgeTest, AGoneViewStopsTheAutomaticRefreshAndAFailingUpdateReportsIt) {
  defaults->setInt64(LibraryBridge::refreshHoursKey, 2);
  defaults->setDate(LibraryBridge::lastRefreshKey, wallNow);
  // The interval was written directly to the defaults, so an ordinary action is sent first: the
  // schedule is set up when that action ends.
  send({{"action", "showDuplicates"}});
  ASSERT_TRUE(bridge->refreshPending());
  page->isAlive = false;
  clock->advance(2h);
  settle(context);
  EXPECT_EQ(page->count("update"), 1u);
  EXPECT_FALSE(bridge->busy());

  page->isAlive = true;
  page->failUpdate = true;
  send({{"action", "load"}});
  EXPECT_EQ(page->calls.back(), "fail: window.quillmereLibrary is undefined");
  // One map came from showDuplicates and one from this load. The automatic refresh that found the
  // view gone published none.
  ASSERT_EQ(served.size(), 2u) << "the map is in place before the page is called";
  EXPECT_FALSE(bridge->busy());
}

TEST_F(LibraryBridgeTest, ANonFiniteDurationFailsTheEncodingAfterTheMapIsServed) {
  auto track = makeTrack("broken");
  // JSON has no infinity, and nlohmann::json would write it as null without an error, so the
  // failure expected here takes more than a plain dump.
  track.duration = std::numeric_limits<double>::infinity();
  store->folders = {makeFolder("/a", {track})};
  send({{"action", "load"}});
  ASSERT_EQ(page->calls.size(), 1u);
  // rfind with position 0 tests for a prefix. The wording after it is left open.
  EXPECT_EQ(page->calls[0].rfind("fail: ", 0), 0u);
  EXPECT_EQ(served.size(), 1u);
}

TEST_F(LibraryBridgeTest, HooksOnAViewThatIsGoneResumeWithAnError) {
  WebViewLibraryPage gone{std::weak_ptr<platform::WebView>()};
  EXPECT_FALSE(gone.alive());
  std::string failure;
  asio::co_spawn(context, gone.update(platform::Utf8Text::from("{}")), [&](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const platform::WebError& e) {
      failure = e.what();
    }
  });
  settle(context);
  EXPECT_EQ(failure, "The web view was closed.");
  gone.fail("nobody listens");
}

}  // namespace
}  // namespace quillmere::library
