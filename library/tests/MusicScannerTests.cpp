#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/LibraryError.hpp"
#include "library/MusicScanner.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "library/tests/TagFixtures.hpp"
#include "platform/runtime/Sha256.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using testing::CountingReader;
using testing::runCoroutine;
using testing::TempFolder;
using testing::touchLater;
using testing::writeText;

struct Report {
  std::string folder;
  std::int64_t done;
  // Empty while the walk is still under way and the number of files is not known.
  std::optional<std::int64_t> total;
  friend bool operator==(const Report&, const Report&) = default;
};

class MusicScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(music_);
    fs::create_directories(artwork_);
  }

  // Copies a fixture made by make-tag-fixtures.sh to `to` (relative to the music folder).
  fs::path add(const std::string& fixture, const fs::path& to) {
    // The path may climb out with "..", which one test uses to put a file beside the music folder.
    auto target = music_ / to;
    fs::create_directories(target.parent_path());
    fs::copy_file(testing::tagFixtures() / fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // Clears the reports first, so reports_ describes the latest scan alone. Settings are read here,
  // so a test has to change them before calling.
  std::vector<LibraryTrack> scan(const fs::path& directory, std::vector<LibraryTrack> previous = {},
                                 std::optional<fs::path> previousDirectory = std::nullopt) {
    reports_.clear();
    MusicScanner scanner(artwork_, reader_, clock_, settings_);
    ScanProgress progress = [this](std::string folder, std::int64_t done,
                                   std::optional<std::int64_t> total) -> asio::awaitable<void> {
      reports_.push_back({std::move(folder), done, total});
      co_return;
    };
    return runCoroutine(scanner.scan(directory, std::move(previous), std::move(previousDirectory), progress));
  }

  TempFolder root_{"scanner"};
  fs::path music_ = root_.path() / "Music";
  fs::path artwork_ = root_.path() / "Artwork";
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  // Needs artwork_ and clock_ to be initialised already, so it must stay declared after them. Each
  // read moves the shared clock on by 250 ms.
  std::shared_ptr<CountingReader> reader_ =
      std::make_shared<CountingReader>(artwork_, clock_, std::chrono::milliseconds(250));
  std::vector<Report> reports_;
  ScanSettings settings_;
};

TEST_F(MusicScannerTest, EmptyFolderAndImagesOnly) {
  EXPECT_TRUE(scan(music_).empty());
  // The report after the walk and the one at the end would be the same here, so 0 of 0 appears
  // once.
  EXPECT_EQ(reports_, (std::vector<Report>{{"Music", 0, std::nullopt}, {"Music", 0, 0}}));
  add("wide.jpg", "cover.jpg");
  EXPECT_TRUE(scan(music_).empty());
  EXPECT_EQ(reports_.back(), (Report{"Music", 0, 0}));
}

TEST_F(MusicScannerTest, ProgressAfterTheWalkEveryIntervalAndAtTheEnd) {
  // Each file read moves the clock 0.25 s; reports need 0.6 s between them.
  // Read as each file is reached, so the clock moves in step with the scan.
  settings_.readers = 0;
  for (int i = 1; i <= 5; ++i) add("untagged.mp3", "Nina - Song " + std::to_string(i) + ".mp3");
  scan(music_);
  // After three files 0.75 s have passed, which exceeds 0.6 s, so 3 of 5 is reported. The last two
  // add just 0.5 s, and 5 of 5 comes from the end of the scan.
  EXPECT_EQ(reports_, (std::vector<Report>{
                          {"Music", 0, std::nullopt}, {"Music", 0, 5}, {"Music", 3, 5}, {"Music", 5, 5}}));
  add("untagged.mp3", "one/only.mp3");
  scan(music_ / "one");
  EXPECT_EQ(reports_, (std::vector<Report>{{"one", 0, std::nullopt}, {"one", 0, 1}, {"one", 1, 1}}));
}

TEST_F(MusicScannerTest, WalkCatalogsAudioOnlyAndChoosesCovers) {
  add("untagged.mp3", "SONG.MP3");
  add("untagged.mp3", ".hidden.mp3");
  add("untagged.mp3", ".hidden/inside.mp3");
  add("untagged.mp3", "sub/deep.flac");
  add("untagged.mp3", "notes.txt");
  // Links to files and to folders are both left out, so a song is not listed twice and the walk
  // stays inside the folder.
  fs::create_symlink(music_ / "SONG.MP3", music_ / "link.mp3");
  fs::create_directories(root_.path() / "elsewhere");
  add("untagged.mp3", "../elsewhere/outside.mp3");
  fs::create_directory_symlink(root_.path() / "elsewhere", music_ / "linked-folder");
  // A directory where a file would be is a folder, walked like any other.
  fs::create_directories(music_ / "folder.mp3");
  add("untagged.mp3", "folder.mp3/real.mp3");
  // Covers: rank decides, then walk order; wrong names and types never count.
  add("wide.jpg", "Folder.PNG");
  add("wide.jpg", "cover.webp");
  add("wide.jpg", "sub/albumart.gif");
  add("wide.jpg", "sub/frontcover.jpg");
  fs::create_directories(music_ / "sub/cover.jpg");  // a directory, not an image

  auto found = MusicScanner::catalogFiles(music_);
  // A set, because the test is about which files are found and not their order.
  std::set<std::string> names;
  for (const auto& file : found.audioFiles) names.insert(file.path.path().lexically_relative(music_).string());
  EXPECT_EQ(names, (std::set<std::string>{"SONG.MP3", "sub/deep.flac", "folder.mp3/real.mp3"}));
  // One cover, for the top folder. None of the candidates in sub counts, including the folder
  // called cover.jpg.
  ASSERT_EQ(found.covers.size(), 1u);
  EXPECT_EQ(found.covers.at(music_), music_ / "cover.webp");
}

TEST_F(MusicScannerTest, ScanThenUnchangedRescanOpensNothing) {
  add("id3v23.mp3", "Nina/Blue/10 Outro.mp3");
  // Both files hold the same tags, so the file name has to settle their order: 2 before 10, where
  // plain text order would put "10" first.
  add("id3v23.mp3", "Nina/Blue/2 Intro.mp3");
  add("untagged.mp3", "Nina/Blue/untagged.mp3");
  add("wide.jpg", "Nina/Blue/cover.jpg");
  auto first = scan(music_);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(reader_->opened, 3);
  // Numbers in file names sort by value; untagged took its names from folders.
  EXPECT_EQ(first[0].file.filename(), "2 Intro.mp3");
  EXPECT_EQ(first[1].file.filename(), "10 Outro.mp3");
  EXPECT_EQ(first[2].artist, "Nina");
  EXPECT_EQ(first[2].album, "Blue");
  for (const auto& track : first) {
    // A new track's id is the SHA-256 of its full path in raw bytes.
    EXPECT_EQ(track.id, platform::sha256Hex(std::string_view(track.file.native())));
    ASSERT_TRUE(track.stamp);
    // Recorded even for tracks with an embedded picture, so a changed cover can be noticed for the
    // whole folder.
    EXPECT_EQ(track.stamp->cover, music_ / "Nina/Blue/cover.jpg");
    ASSERT_TRUE(track.duration);
    EXPECT_NEAR(*track.duration, 2.0, 0.2);
    ASSERT_TRUE(track.artworkID);
  }
  // Embedded pictures win; the untagged file falls back to the folder's cover.
  EXPECT_EQ(first[0].artworkID, first[1].artworkID);
  EXPECT_NE(first[0].artworkID, first[2].artworkID);

  auto again = scan(music_, first, music_);
  // Still the 3 from the first scan, since the count is never reset within a test.
  EXPECT_EQ(reader_->opened, 3);
  EXPECT_TRUE(again == first);
}

TEST_F(MusicScannerTest, ChangesReadOnlyWhatTheyTouch) {
  auto a = add("untagged.mp3", "Album/a.mp3");
  add("untagged.mp3", "Album/b.mp3");
  add("untagged.mp3", "Other/c.mp3");
  auto cover = add("wide.jpg", "Album/cover.jpg");
  auto first = scan(music_);
  ASSERT_EQ(reader_->opened, 3);

  touchLater(a);  // one file changed
  auto second = scan(music_, first, music_);
  // 3 from the first scan plus 1 for the touched file.
  EXPECT_EQ(reader_->opened, 4);

  touchLater(cover);  // the cover changed: its whole folder is read again
  auto third = scan(music_, second, music_);
  // a and b share the folder of the cover, which adds 2; c in the other folder is left alone.
  EXPECT_EQ(reader_->opened, 6);
  for (std::size_t i = 0; i < third.size(); ++i) EXPECT_EQ(third[i].id, first[i].id);
  EXPECT_NE(third[0].artworkID, first[0].artworkID);  // a new cover date is a new picture

  fs::remove(music_ / "Other/c.mp3");
  add("untagged.mp3", "Other/d.mp3");
  auto fourth = scan(music_, third, music_);
  // Adds 1 for the new d.mp3; the removed c.mp3 costs no read.
  EXPECT_EQ(reader_->opened, 7);
  ASSERT_EQ(fourth.size(), 3u);
  EXPECT_EQ(fourth[2].file.filename(), "d.mp3");
}

TEST_F(MusicScannerTest, RenamedFolderKeepsItsIds) {
  add("untagged.mp3", "Nina/a.mp3");
  add("untagged.mp3", "Nina/sub/b.mp3");
  auto first = scan(music_ / "Nina");
  fs::rename(music_ / "Nina", music_ / "Renamed");
  add("untagged.mp3", "Renamed/new.mp3");
  // The old directory lets a file be matched by its relative path: Renamed/a.mp3 is looked up as
  // Nina/a.mp3.
  auto moved = scan(music_ / "Renamed", first, music_ / "Nina");
  EXPECT_EQ(reader_->opened, 5);  // every file read again: their paths changed
  ASSERT_EQ(moved.size(), 3u);
  std::map<std::string, std::string> ids;
  for (const auto& track : moved) ids[track.file.path().lexically_relative(music_ / "Renamed").string()] = track.id;
  // The hash of the old path proves the id was carried over rather than computed again.
  EXPECT_EQ(ids["a.mp3"], platform::sha256Hex(std::string_view((music_ / "Nina/a.mp3").native())));
  EXPECT_EQ(ids["sub/b.mp3"], platform::sha256Hex(std::string_view((music_ / "Nina/sub/b.mp3").native())));
  // Had no earlier track, so its id comes from the path it has now.
  EXPECT_EQ(ids["new.mp3"], platform::sha256Hex(std::string_view((music_ / "Renamed/new.mp3").native())));
}

TEST_F(MusicScannerTest, ReadersAheadGiveTheSameTracksAsOneAfterAnother) {
  // No pictures here: thumbnails are never made on several threads at once.
  for (int folder = 0; folder < 6; ++folder) {
    for (int file = 0; file < 4; ++file) {
      const std::string name = "Artist/Album " + std::to_string(folder) + "/" + std::to_string(file + 1) + " Song";
      // Alternates between two formats, so files read at the same time differ in content and a
      // mix-up of results would show.
      add(file % 2 ? "tagged.ogg" : "untagged.mp3", name + (file % 2 ? ".ogg" : ".mp3"));
    }
  }
  settings_.readers = 0;
  auto inOrder = scan(music_);
  // Copied because the next scan clears reports_.
  const auto reportsInOrder = reports_;
  settings_.readers = 4;
  auto ahead = scan(music_);
  // 24 files read twice; the second scan gets no previous tracks and so has to open them all
  // again.
  EXPECT_EQ(reader_->opened, 48);
  ASSERT_EQ(ahead.size(), 24u);
  EXPECT_TRUE(ahead == inOrder);
  // Just the last report is compared, as the ones in between depend on how the readers' clock
  // steps fall.
  EXPECT_EQ(reports_.back(), reportsInOrder.back());
}

TEST_F(MusicScannerTest, FileNamesThatAreNotUtf8) {
  const std::string name = "caf\xE9.mp3";
  add(name, name);
  auto tracks = scan(music_);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].file.filename().native(), name);
  // The id uses the name's raw bytes, so names that look alike after replacement still get
  // different ids.
  EXPECT_EQ(tracks[0].id, platform::sha256Hex(std::string_view((music_ / name).native())));
  // The byte E9 is not valid UTF-8 by itself and becomes the replacement character U+FFFD in text.
  EXPECT_EQ(tracks[0].title, "caf\xEF\xBF\xBD");
}

TEST_F(MusicScannerTest, MissingFolderFailsWithoutReports) {
  try {
    scan(music_ / "gone");
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::noPermission);
  }
  // The opening report, without a total, has already been sent when the missing folder is
  // discovered.
  EXPECT_EQ(reports_, (std::vector<Report>{{"gone", 0, std::nullopt}}));
}

// Durations the file reports that are no playing time at all.
class FixedDurationReader : public TrackFileReader {
 public:
  std::optional<double> duration;
  TrackFileContents read(const fs::path&, const fs::path&, const std::optional<fs::path>&,
                         std::optional<std::chrono::system_clock::time_point>, CoverArtworkCache&,
                         ArtworkBatch&) const override {
    return {LibraryTags{"t", "a", "b", std::nullopt}, duration, std::nullopt};
  }
};

TEST_F(MusicScannerTest, OnlyFinitePositiveDurationsCount) {
  add("untagged.mp3", "a.mp3");
  auto reader = std::make_shared<FixedDurationReader>();
  for (double d : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    reader->duration = d;
    MusicScanner scanner(artwork_, reader, clock_);
    // No previous tracks are given, so each round really asks the reader. The progress callback is
    // empty, which scan accepts.
    auto tracks = runCoroutine(scanner.scan(music_, {}, std::nullopt, {}));
    ASSERT_EQ(tracks.size(), 1u);
    // The track itself is kept; just the unusable duration is dropped.
    EXPECT_FALSE(tracks[0].duration) << d;
  }
}


// Each step ignores letter case and goes on to the next when equal; only the
// paths break the last tie. These hold in every collation locale, C included.
TEST(MusicScannerOrder, EachStepIgnoresCaseAndThePathBreaksTheLastTie) {
  auto track = [](std::string artist, std::string album, std::string file) {
    LibraryTrack made;
    made.artist = std::move(artist);
    made.album = std::move(album);
    made.file = FilePath(std::move(file));
    return made;
  };
  struct Case {
    const char* name;
    std::vector<LibraryTrack> tracks;  // in their expected order
  } cases[] = {
      {"artists equal but for case: the album decides",
       {track("Nina", "A", "/m/3.mp3"), track("nina", "B", "/m/1.mp3"), track("NINA", "C", "/m/2.mp3")}},
      {"albums: lower case is not after upper case",
       {track("Nina", "blue album", "/m/2.mp3"), track("Nina", "Live", "/m/1.mp3")}},
      {"file names: lower case is not after upper case",
       {track("Nina", "Blue", "/m/mix.tar.ogg"), track("Nina", "Blue", "/m/Track.wav")}},
      {"file names equal but for case: the path decides",
       {track("Nina", "Blue", "/m/a/song.mp3"), track("Nina", "Blue", "/m/b/Song.mp3")}},
      {"paths equal but for case: plain text order", {track("Nina", "Blue", "/m/A.mp3"), track("Nina", "Blue", "/m/a.mp3")}},
      {"numbers by value, across case", {track("Nina", "Blue", "/m/2 intro.mp3"), track("Nina", "Blue", "/m/10 Outro.mp3")}},
  };
  for (const auto& c : cases) {
    for (std::size_t shift = 0; shift < c.tracks.size(); ++shift) {
      auto tracks = c.tracks;
      std::rotate(tracks.begin(), tracks.begin() + static_cast<std::ptrdiff_t>(shift), tracks.end());
      std::reverse(tracks.begin(), tracks.end());
      MusicScanner::sort(tracks);
      std::vector<std::string> files, expected;
      for (const auto& t : tracks) files.push_back(t.file.native());
      for (const auto& t : c.tracks) expected.push_back(t.file.native());
      EXPECT_EQ(files, expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillmere::library

namespace quillmere::library {
namespace {

// The scan's sort collates each distinct artist and album once; it must give
// exactly the order of a stable sort by the pairwise rule, ties and all.
TEST(MusicScannerSort, SameOrderAsThePairwiseRule) {
  const std::vector<std::string> artists = {"Nina", "nina", "Níña", "Band 10", "Band 9",
                                            "",     "Zoë",  "zoe",  "Ábc"};
  const std::vector<std::string> albums = {"Blue", "blue", "Blue 2", "Blue 10", "Unknown album", "Ä"};
  const std::vector<std::string> names = {"2 Intro.mp3", "10 Outro.mp3", "a.mp3", "A.mp3",
                                          "caf\xe9.mp3", "caf\xe8.mp3",  "b.flac"};
  std::vector<LibraryTrack> tracks;
  // A fixed walk through the combinations, with repeats, stands for a library.
  std::uint32_t seed = 12345;
  const auto next = [&](std::size_t bound) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 8) % bound);
  };
  for (int i = 0; i < 600; ++i) {
    LibraryTrack track;
    track.artist = artists[next(artists.size())];
    track.album = albums[next(albums.size())];
    track.file = FilePath("/m/" + std::to_string(next(3)) + "/" + names[next(names.size())]);
    track.id = std::to_string(i);
    tracks.push_back(std::move(track));
  }
  auto expected = tracks;
  std::stable_sort(expected.begin(), expected.end(), MusicScanner::comesBefore);
  MusicScanner::sort(tracks);
  ASSERT_EQ(tracks.size(), expected.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i].id, expected[i].id) << i;
  // Sorting what is sorted changes nothing.
  auto again = tracks;
  MusicScanner::sort(again);
  EXPECT_TRUE(again == tracks);
}

}  // namespace
}  // namespace quillmere::library
