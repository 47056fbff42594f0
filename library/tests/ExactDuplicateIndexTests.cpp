#include <gtest/gtest.h>

#include <fstream>

#include "library/ExactDuplicateIndex.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "platform/runtime/Sha256.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using testing::runCoroutine;
using testing::TempFolder;
using testing::writeText;
using Reports = std::vector<std::pair<std::int64_t, std::int64_t>>;
using Tracks = std::vector<std::pair<std::string, fs::path>>;

struct Run {
  ExactDuplicateScan scan;
  Reports reports;
};

// Each report moves the clock by `perReport`; each file by nothing, unless the
// test advances it in between.
Run rebuild(Tracks tracks, platform::BootClock::duration perStep = {}) {
  platform::ManualClock clock;
  Run run;
  auto progress = [&](std::int64_t done, std::int64_t total) -> asio::awaitable<void> {
    run.reports.emplace_back(done, total);
    co_return;
  };
  // A clock that moves on by `perStep` every time it is read stands in for
  // files that each take a while to hash.
  struct Stepping : platform::Clock {
    platform::ManualClock& base;
    platform::BootClock::duration step;
    Stepping(platform::ManualClock& b, platform::BootClock::duration s) : base(b), step(s) {}
    platform::BootClock::time_point now() const override {
      const_cast<platform::ManualClock&>(base).advance(step);
      return base.now();
    }
    asio::awaitable<void> sleepUntil(platform::BootClock::time_point) override { co_return; }
  } stepping(clock, perStep);
  run.scan = runCoroutine(scanExactDuplicates(std::move(tracks), stepping, progress));
  return run;
}

class ExactDuplicateIndexTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    auto path = folder_.path() / name;
    writeText(path, bytes);
    return path;
  }
  TempFolder folder_{"exact-duplicates"};
};

TEST_F(ExactDuplicateIndexTest, ReportsAndPairsForSmallLibraries) {
  // Empty: one report only.
  auto empty = rebuild({});
  EXPECT_EQ(empty.reports, (Reports{{0, 0}}));
  EXPECT_TRUE(carryOverDuplicates(empty.scan, std::nullopt).empty());

  // Two identical files: (0, 4), nothing until the last step, then (4, 4) once.
  auto a = file("a.mp3", "same bytes"), b = file("b.mp3", "same bytes");
  auto two = rebuild({{"A", a}, {"B", b}});
  EXPECT_EQ(two.reports, (Reports{{0, 4}, {4, 4}}));
  EXPECT_EQ(two.scan.found, (DuplicateMap{{"B", "A"}}));

  // Equal size, other bytes: read, no pair, and the final report still once.
  auto c = file("c.mp3", "other byte");
  auto differ = rebuild({{"A", a}, {"C", c}});
  EXPECT_EQ(differ.reports, (Reports{{0, 4}, {4, 4}}));
  EXPECT_TRUE(differ.scan.found.empty());

  // A size of its own is never read: the hash pass skips it, and the final
  // report comes from the end.
  auto d = file("d.mp3", "longer than the others");
  auto single = rebuild({{"A", a}, {"D", d}});
  EXPECT_EQ(single.reports, (Reports{{0, 4}, {4, 4}}));
}

TEST_F(ExactDuplicateIndexTest, IntermediateReportsAtMostEveryHalfSecond) {
  Tracks tracks;
  for (int i = 0; i < 6; ++i) tracks.emplace_back("T" + std::to_string(i), file(std::to_string(i), "x"));
  // Every reading of the clock moves it 0.2 s: two readings per step.
  auto run = rebuild(tracks, std::chrono::milliseconds(200));
  ASSERT_GE(run.reports.size(), 3u);
  EXPECT_EQ(run.reports.front(), (std::pair<std::int64_t, std::int64_t>{0, 12}));
  EXPECT_EQ(run.reports.back(), (std::pair<std::int64_t, std::int64_t>{12, 12}));
  EXPECT_EQ(std::count(run.reports.begin(), run.reports.end(), run.reports.back()), 1);
  EXPECT_LT(run.reports.size(), 12u);
  for (std::size_t i = 1; i < run.reports.size(); ++i) EXPECT_GT(run.reports[i].first, run.reports[i - 1].first);
}

TEST_F(ExactDuplicateIndexTest, FirstInLibraryOrderIsKeptAndEmptyFilesMatch) {
  auto a = file("a", "abc"), b = file("b", "abc"), c = file("c", "abc");
  auto e1 = file("e1", ""), e2 = file("e2", ""), e3 = file("e3", "");
  auto run = rebuild({{"A", a}, {"B", b}, {"C", c}, {"E1", e1}, {"E2", e2}, {"E3", e3}});
  EXPECT_EQ(run.scan.found, (DuplicateMap{{"B", "A"}, {"C", "A"}, {"E2", "E1"}, {"E3", "E1"}}));
}

TEST_F(ExactDuplicateIndexTest, UnreadableFilesKeepTheirEarlierPairsAsAChain) {
  // A was a copy of B's bytes; now a directory stands where A's file was.
  auto a = folder_.path() / "a";
  fs::create_directories(a);
  auto b = file("b", "song"), c = file("c", "song");
  auto run = rebuild({{"A", a}, {"B", b}, {"C", c}});
  EXPECT_EQ(run.scan.failed, (std::set<std::string>{"A"}));
  const DuplicateMap previous{{"B", "A"}, {"X", "A"}, {"C", "Z"}};
  // B -> A survives (A failed); X -> A names a track that left; C was matched anew.
  EXPECT_EQ(carryOverDuplicates(run.scan, previous), (DuplicateMap{{"B", "A"}, {"C", "B"}}));
  // A pair of two readable tracks that no longer match is dropped.
  auto d = file("d", "else");
  auto again = rebuild({{"B", b}, {"D", d}});
  EXPECT_TRUE(carryOverDuplicates(again.scan, DuplicateMap{{"D", "B"}}).empty());
}

TEST_F(ExactDuplicateIndexTest, DigestCoversWholeFileInBlocks) {
  const std::string mebibyte(1 << 20, 'q');
  auto exact = file("one-block", mebibyte), longer = file("longer", mebibyte + "tail");
  EXPECT_EQ(platform::lowerHex(fileDigest(exact)), platform::sha256Hex(std::string_view(mebibyte)));
  EXPECT_EQ(platform::lowerHex(fileDigest(longer)), platform::sha256Hex(std::string_view(mebibyte + "tail")));
  EXPECT_THROW(fileDigest(folder_.path() / "missing"), std::system_error);
}

TEST(DistinctTracks, EachIdOnceAtItsFirstPlace) {
  LibraryFolder one, two;
  one.tracks.resize(2);
  one.tracks[0].id = "a";
  one.tracks[1].id = "b";
  two.tracks.resize(2);
  two.tracks[0].id = "b";
  two.tracks[1].id = "c";
  const std::vector<LibraryFolder> folders{one, two};
  auto distinct = distinctTracks(folders);
  ASSERT_EQ(distinct.size(), 3u);
  EXPECT_EQ(distinct[1]->id, "b");
  EXPECT_EQ(distinct[2]->id, "c");
}

}  // namespace
}  // namespace quillmere::library
