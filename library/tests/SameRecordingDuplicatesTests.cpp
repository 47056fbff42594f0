#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/SameRecordingDuplicates.hpp"

namespace quillmere::library {
namespace {

LibraryTrack track(std::string id, std::string title, std::string artist, std::optional<double> duration,
                   std::string file = "") {
  LibraryTrack t;
  t.id = std::move(id);
  t.file = file.empty() ? "/m/" + t.id + ".mp3" : "/m/" + file;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = "Any";
  t.duration = duration;
  return t;
}

TEST(RecordingKey, Normalization) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Beyonc\xC3\xA9", "beyonce"}, {"BEYONCE", "beyonce"},        {"Don\xE2\x80\x99t Stop", "dont stop"},
      {"Don't Stop", "dont stop"},   {"AC/DC", "ac dc"},            {" AC - DC ", "ac dc"},
      {"Guns N\xE2\x80\x99 Roses", "guns n roses"},                 {"!!!", ""},
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},  // full-width letters
  };
  for (const auto& c : cases) EXPECT_EQ(RecordingKey::normalized(c.in), c.out) << c.in;
}

TEST(RecordingKey, FileNameTitles) {
  // Stored title taken from the file name "Artist - Song".
  auto key = RecordingKey::of(track("a", "Artist - Song", "Unknown artist", 1, "Artist - Song.flac"));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (RecordingKey{"song", "artist"}));
  // The first piece holds no letter: no artist from it, so no key.
  EXPECT_FALSE(RecordingKey::of(track("b", "2021 - Live", "Unknown artist", 1, "2021 - Live.mp3")));
  // The title is not the file name: the whole title counts.
  EXPECT_EQ(*RecordingKey::of(track("c", "Artist - Song", "Nina", 1, "other.mp3")),
            (RecordingKey{"artist song", "nina"}));
  EXPECT_FALSE(RecordingKey::of(track("d", "Unknown title", "Nina", 1)));
  EXPECT_FALSE(RecordingKey::of(track("e", "!!!", "Nina", 1)));
}

TEST(RecordingDuplicates, DurationsFirstRepresentativeWins) {
  struct Case {
    std::vector<double> durations;
    DuplicateMap expected;
  } cases[] = {
      {{200.0, 202.0}, {{"t1", "t0"}}},
      {{200.0, 202.01}, {}},
      {{200.0, 203.0, 201.9}, {{"t2", "t0"}}},  // C goes to A although B is nearer
      {{200.0, 201.5, 203.0}, {{"t1", "t0"}}},  // C is compared with A only
  };
  for (const auto& c : cases) {
    std::vector<LibraryTrack> tracks;
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      tracks.push_back(track("t" + std::to_string(i), "Rain", "Nina", c.durations[i]));
    }
    EXPECT_EQ(recordingDuplicates(tracks, {}), c.expected);
  }
}

TEST(RecordingDuplicates, TracksWithoutUsableDurationTakeNoPart) {
  const double bad[] = {0, -1, std::numeric_limits<double>::infinity(), std::nan("")};
  for (double d : bad) {
    std::vector<LibraryTrack> tracks{track("a", "Rain", "Nina", d), track("b", "Rain", "Nina", 200),
                                     track("c", "Rain", "Nina", 200)};
    EXPECT_EQ(recordingDuplicates(tracks, {}), (DuplicateMap{{"c", "b"}}));
  }
  std::vector<LibraryTrack> none{track("a", "Rain", "Nina", std::nullopt), track("b", "Rain", "Nina", 200)};
  EXPECT_TRUE(recordingDuplicates(none, {}).empty());
}

TEST(RecordingDuplicates, KeysAcrossAlbumsApostrophesAndFileNames) {
  std::vector<LibraryTrack> tracks{
      track("a", "Don\xE2\x80\x99t Stop", "Nina", 200),
      track("b", "Dont Stop", "NINA", 201),
      track("c", "Don t Stop", "Nina", 200),
      track("d", "Song", "Artist", 100),
      track("e", "Artist - Song", "Unknown artist", 100.5, "Artist - Song.flac"),
  };
  tracks[1].album = "Other album";
  EXPECT_EQ(recordingDuplicates(tracks, {}), (DuplicateMap{{"b", "a"}, {"e", "d"}}));
}

TEST(RecordingDuplicates, ExactPairsPointAtTheVisibleTrack) {
  // R and A are one recording (A hidden behind R); C is a byte copy of A.
  std::vector<LibraryTrack> tracks{track("r", "Rain", "Nina", 200), track("a", "Rain", "Nina", 201),
                                   track("c", "Rain", "Nina", 500)};
  EXPECT_EQ(recordingDuplicates(tracks, {{"c", "a"}}), (DuplicateMap{{"a", "r"}, {"c", "r"}}));
  // A pair whose kept track is not among the tracks is ignored: C groups normally.
  std::vector<LibraryTrack> two{track("r", "Rain", "Nina", 200), track("c", "Rain", "Nina", 200.5)};
  EXPECT_EQ(recordingDuplicates(two, {{"c", "gone"}}), (DuplicateMap{{"c", "r"}}));
  // An exact duplicate is never grouped: it absorbs nothing and is no representative.
  std::vector<LibraryTrack> three{track("x", "Solo", "Nina", 50), track("a", "Rain", "Nina", 200),
                                  track("c", "Rain", "Nina", 200)};
  EXPECT_EQ(recordingDuplicates(three, {{"a", "x"}}), (DuplicateMap{{"a", "x"}}));
}

}  // namespace
}  // namespace quillmere::library
