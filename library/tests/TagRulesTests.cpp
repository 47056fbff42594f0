/*
 * Pins down how tags, file names and folder names become artist, album and title, using tables of
 * input and expected output. Each test loops over its rows with non-fatal checks that print the
 * input, so one run reports every failing row. The helpers under test are called directly on
 * strings and made-up paths. The folder cases build on the simpler rules: collection names, disc
 * folders and "Artist - Album" pairs all affect which folder supplies which value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/TagRules.hpp"

namespace quillmere::library {
namespace {

using Text = std::optional<std::string>;
const Text none = std::nullopt;

// The row with an embedded NUL passes its length, 11, because a plain literal would end at the NUL
// and never test it. Placeholders match as whole values after trimming and regardless of case, so
// "unknown band" survives. A stray 0xE9 byte becomes U+FFFD.
TEST(TagRules, TagValueTrimsAndDropsPlaceholders) {
  struct Case {
    std::string in;
    Text out;
  } cases[] = {
      {"Rain", "Rain"},
      {std::string("\xef\xbb\xbf  Rain\0  ", 11), "Rain"},
      {" A \t B ", "A \t B"},
      {"Unknown Title\t", none},
      {"  UNKNOWN ALBUM  ", none},
      {"unknown artist", none},
      {"Unknown", none},
      {"unknown band", "unknown band"},
      {"", none},
      {" \n\r\t", none},
      {"caf\xe9", "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(tagValue(c.in), c.out) << c.in;
}

TEST(TagRules, CollectionAndDiscFolders) {
  for (const char* name : {"Music", "AUDIO", "downloads", "Albums", "artists", "Tracks", "Various"})
    EXPECT_TRUE(isCollectionFolder(name)) << name;
  // The whole name must match, without trimming: a leading space or an extra word is enough to
  // fail.
  for (const char* name : {" Music", "My Music", "Various Artists"}) EXPECT_FALSE(isCollectionFolder(name)) << name;
  for (const char* name : {"CD1", "cd 2", "Disc-03", "DISK_4", "disc.5", "CD 10"}) EXPECT_TRUE(isDiscFolder(name)) << name;
  for (const char* name : {"Disc One", "CD1 Bonus", "Bonus CD", "CD", " CD1"}) EXPECT_FALSE(isDiscFolder(name)) << name;
}

// The split falls at the first " - ", so "A - B - C" gives "A" and "B - C". Both sides must hold a
// real value after trimming, and a purely numeric left side gives no pair.
TEST(TagRules, NamePairs) {
  struct Case {
    std::string in;
    std::optional<NamePair> out;
  } cases[] = {
      {"Nina - Rain", NamePair{"Nina", "Rain"}},
      {"A - B - C", NamePair{"A", "B - C"}},
      {"  Nina  -  Rain ", NamePair{"Nina", "Rain"}},
      {"1999 - Song", std::nullopt},
      {"Nina -Rain", std::nullopt},
      {"Nina \xe2\x80\x93 Rain", std::nullopt},
      {"Nina-Rain", std::nullopt},
      {"Nina - ", std::nullopt},
      {"Unknown - Rain", std::nullopt},
      {"Nina - unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(namePair(c.in), c.out) << c.in;
}

// A prefix of one to three digits goes only when a dot or " - " follows: "123 - Song" loses it,
// "1234. Song" keeps it. "01. 2nd Song" stays whole because the remainder starts with a digit.
TEST(TagRules, FileTitles) {
  struct Case {
    std::string file, title;
  } cases[] = {
      {"/m/01. Song.mp3", "Song"},
      {"/m/1.Song.mp3", "Song"},
      {"/m/123 - Song.flac", "Song"},
      {"/m/01 Song.mp3", "01 Song"},
      {"/m/1999 - Song.mp3", "1999 - Song"},
      {"/m/1234. Song.mp3", "1234. Song"},
      {"/m/01. 2nd Song.mp3", "01. 2nd Song"},
      {"/m/Song.live.mp3", "Song.live"},
      {"/m/Song", "Song"},
      {"/m/07 - \xc3\x89t\xc3\xa9.ogg", "\xc3\x89t\xc3\xa9"},
      {"/m/ Spaced .mp3", " Spaced "},
      {"/m/caf\xe9.mp3", "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileTitle(c.file), c.title) << c.file;
}

// Under /x/Shared/Nina, "Blue Album" alone is read as the artist. A matching artist or album tag,
// in any case, makes Nina the artist, spelled as the folder spells it.
TEST(TagRules, FolderLayouts) {
  struct Case {
    std::string directory;  // the library folder
    std::string between;    // folders between it and the file
    Text artist, album;     // tags
    FolderTags result;
  } cases[] = {
      {"/x/Music", "Nina/Blue Album/CD 2", none, none, {"Nina", "Blue Album"}},
      {"/x/Music", "Nina/Blue Album/Bonus", none, none, {"Blue Album", "Bonus"}},
      {"/x/Music", "Various/Hits", none, none, {none, "Hits"}},
      {"/x/Music", "Nina - Blue Album/Disc 1", none, none, {"Nina", "Blue Album"}},
      {"/x/Music", "Blue Album", "Nina", none, {none, "Blue Album"}},
      {"/x/Music", "Blue Album", none, none, {"Blue Album", none}},
      {"/x/Music", "CD1", none, none, {none, none}},
      {"/x/Music", "", none, none, {none, none}},
      {"/x/Music", "Nina/Blue Album/CD1/disc 2", none, none, {"Nina", "Blue Album"}},
      {"/x/Music/Nina", "Blue Album", none, none, {"Nina", "Blue Album"}},
      {"/x/Shared/Nina", "Blue Album", none, none, {"Blue Album", none}},
      {"/x/Shared/Nina", "Blue Album", "nina", none, {"Nina", "Blue Album"}},
      {"/x/Shared/Nina", "Blue Album", none, "blue album", {"Nina", "Blue Album"}},
      {"/x/Music/Nina/Blue Album", "", none, none, {"Nina", "Blue Album"}},
      {"/x/Shared/Nina/Blue Album", "", none, none, {none, none}},
      {"/x/Shared/Nina/Blue Album", "", none, "Blue Album", {"Nina", "Blue Album"}},
      {"/x/Nina - Blue Album", "", none, none, {"Nina", "Blue Album"}},
      {"/x/Music/Various/Blue Album", "", none, none, {none, "Blue Album"}},
      // A trailing separator on the library folder changes nothing.
      {"/x/Music/", "Nina/Blue Album", none, none, {"Nina", "Blue Album"}},
      // Folder names that are not UTF-8 still give readable text.
      {"/x/Music", "Nin\xe1/Blue", none, none, {"Nin\xef\xbf\xbd", "Blue"}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path directory(c.directory);
    // An empty `between` puts the file directly in the library folder, so only that folder's own
    // path can supply names.
    const auto file = (c.between.empty() ? directory : directory / c.between) / "01 Song.mp3";
    EXPECT_EQ(folderTags(file, directory, c.artist, c.album), c.result) << c.directory << " | " << c.between;
  }
}

}  // namespace
}  // namespace quillmere::library
