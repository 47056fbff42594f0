/*
 * Pins down the JSON text a library catalog is saved as and what is accepted when it is read back.
 * Small builders make tracks and a folder, encodeCatalog turns them into text and decodeCatalog
 * reads that text again. Reading accepts members in another order, unknown members and null for
 * optional ones, but a missing or mistyped required value fails the whole catalog with a
 * LibraryError. File URLs, which carry paths inside the JSON, and track equality, which the
 * round-trip checks rely on, are tested at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/FileUrl.hpp"
#include "library/LibraryCatalog.hpp"
#include "library/LibraryError.hpp"

namespace quillmere::library {
namespace {

// Sets only the members a track must have. The optional ones stay unset, so tests can check that
// they are left out of the text.
LibraryTrack bareTrack(std::string id, std::string file) {
  LibraryTrack track;
  track.id = std::move(id);
  track.file = std::move(file);
  track.title = "Rain";
  track.artist = "Nina";
  track.album = "Blue";
  return track;
}

// The long fractions in the duration and dates would show any digits lost on the way through text.
LibraryTrack fullTrack() {
  LibraryTrack track = bareTrack(std::string(64, 'a'), "/music/Nina/Blue Album/01 Rain.mp3");
  track.duration = 201.123456789;
  track.artworkID = std::string(64, 'b');
  // Filled by position: the file's date and size, then the cover's path and date.
  track.stamp = LibraryFileStamp{757382400.123456789, 4096, std::filesystem::path("/music/Nina/Blue Album/cover.jpg"),
                                 757382399.000000001};
  track.albumArtist = "Nina & Friends";
  return track;
}

LibraryFolder folderWith(std::vector<LibraryTrack> tracks) {
  LibraryFolder folder;
  // The parse result is used unchecked, so this text must remain a valid UUID.
  folder.id = *platform::Uuid::parse("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
  folder.directory = "/music";
  // In Base64 these five bytes are AAEC+vs=, which covers both a + sign and the padding.
  folder.bookmark = platform::Bytes{0, 1, 2, 250, 251};
  folder.tracks = std::move(tracks);
  folder.metadataVersion = 1;
  folder.volumePath = "/";
  return folder;
}

LibraryCatalog roundTrip(const LibraryCatalog& catalog) { return decodeCatalog(encodeCatalog(catalog)); }

TEST(LibraryCatalog, WritesCompactExactForm) {
  LibraryCatalog catalog{{folderWith({bareTrack("id1", "/music/a b.mp3")})}, std::nullopt};
  const std::string text = encodeCatalog(catalog);
  // The text is fixed to the byte: no spaces, members in this order, slashes written as \/, and
  // unset members left out. The directory URL ends in a slash and the track's does not.
  EXPECT_EQ(text,
            R"({"folders":[{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:\/\/\/music\/",)"
            R"("bookmark":"AAEC+vs=","tracks":[{"id":"id1","file":"file:\/\/\/music\/a%20b.mp3","title":"Rain",)"
            R"("artist":"Nina","album":"Blue"}],"metadataVersion":1,"volumePath":"\/"}]})");
}

TEST(LibraryCatalog, IndexAbsentAndEmptyReadBackDifferently) {
  LibraryCatalog never{{}, std::nullopt};
  LibraryCatalog empty{{}, DuplicateMap{}};
  // No index leaves the member out, while an empty one writes {}. Treating them alike would lose
  // the difference between having no index and having one without pairs.
  EXPECT_EQ(encodeCatalog(never), R"({"folders":[]})");
  EXPECT_EQ(encodeCatalog(empty), R"({"folders":[],"exactDuplicates":{}})");
  EXPECT_FALSE(roundTrip(never).exactDuplicates.has_value());
  ASSERT_TRUE(roundTrip(empty).exactDuplicates.has_value());
  EXPECT_TRUE(roundTrip(empty).exactDuplicates->empty());
  LibraryCatalog pairs{{}, DuplicateMap{{"b", "a"}, {"c", "a"}}};
  EXPECT_EQ(roundTrip(pairs).exactDuplicates, pairs.exactDuplicates);
}

TEST(LibraryCatalog, EveryFieldReadsBackExactly) {
  LibraryTrack track = fullTrack();
  LibraryTrack decomposed = bareTrack("x", "/music/x.mp3");
  decomposed.title = "Cafe\xCC\x81";  // e + combining acute
  LibraryCatalog catalog{{folderWith({track, decomposed})}, std::nullopt};
  const auto back = roundTrip(catalog);
  ASSERT_EQ(back.folders.size(), 1u);
  const auto& folder = back.folders[0];
  EXPECT_EQ(folder.id, catalog.folders[0].id);
  EXPECT_EQ(folder.directory, "/music");
  EXPECT_EQ(folder.bookmark, catalog.folders[0].bookmark);
  EXPECT_EQ(folder.metadataVersion, 1);
  EXPECT_EQ(folder.volumePath, "/");
  // Track equality treats composed and decomposed text as the same, so this line alone would miss
  // a normalised title. The byte comparison of the second title below catches that.
  EXPECT_TRUE(folder.tracks == catalog.folders[0].tracks);
  // Stamps decide whether a file is read again after a restart: bit-exact.
  EXPECT_EQ(folder.tracks[0].stamp->modified, track.stamp->modified);
  EXPECT_EQ(folder.tracks[0].stamp->coverModified, track.stamp->coverModified);
  EXPECT_EQ(folder.tracks[0].duration, track.duration);
  EXPECT_EQ(folder.tracks[1].title, "Cafe\xCC\x81");  // nothing normalised on reading
}

TEST(LibraryCatalog, NumbersAreWholeOrShortest) {
  LibraryTrack track = bareTrack("id", "/a.mp3");
  track.duration = 180.0;
  track.stamp = LibraryFileStamp{0.1, 7, std::nullopt, std::nullopt};
  const std::string text = encodeCatalog(LibraryCatalog{{folderWith({track})}, std::nullopt});
  // The comma in the searched text rules out "180.0".
  EXPECT_NE(text.find(R"("duration":180,)"), std::string::npos) << text;
  // 0.1 is written in the shortest form that reads back as the same double. The brace right after
  // the size shows that the unset cover members are left out.
  EXPECT_NE(text.find(R"("stamp":{"modified":0.1,"size":7})"), std::string::npos) << text;
}

TEST(LibraryCatalog, NonFiniteNumberFailsToEncode) {
  LibraryTrack track = bareTrack("id", "/a.mp3");
  // JSON has no way to write infinity, so the save must fail rather than store some other value.
  track.duration = std::numeric_limits<double>::infinity();
  try {
    encodeCatalog(LibraryCatalog{{folderWith({track})}, std::nullopt});
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::encoding);
  }
}

TEST(LibraryCatalog, FileNamesThatAreNotUtf8SurviveAndTextNeverFailsToEncode) {
  LibraryTrack track = bareTrack("id", std::string("/music/caf\xE9 #1?.mp3"));
  track.title = "bad \xFF byte";
  const std::string text = encodeCatalog(LibraryCatalog{{folderWith({track})}, std::nullopt});
  // Each raw byte is escaped by itself: E9 as %E9, the space as %20. An unescaped # or ? would end
  // the path part of the URL.
  EXPECT_NE(text.find(R"(file:\/\/\/music\/caf%E9%20%231%3F.mp3)"), std::string::npos) << text;
  EXPECT_TRUE(nlohmann::json::accept(text));  // valid UTF-8 JSON throughout
  const auto back = decodeCatalog(text);
  EXPECT_EQ(back.folders[0].tracks[0].file.native(), std::string("/music/caf\xE9 #1?.mp3"));
  // Text loses what a path keeps: the stray byte FF becomes U+FFFD, because a title has no escape
  // that could carry it.
  EXPECT_EQ(back.folders[0].tracks[0].title, "bad \xEF\xBF\xBD byte");
}

TEST(LibraryCatalog, ReadsTheOlderBareArrayForm) {
  // The older form is the folder array with nothing around it, so it has no place for a duplicate
  // index. The lower-case id is accepted as well.
  auto catalog = decodeCatalog(R"([{"id":"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f","directory":"file:///m/","tracks":[]}])");
  ASSERT_EQ(catalog.folders.size(), 1u);
  EXPECT_FALSE(catalog.exactDuplicates);
  // The folder carries no metadataVersion, and that alone makes it stale.
  EXPECT_TRUE(catalog.folders[0].isStale());
  EXPECT_FALSE(catalog.folders[0].volumePath);
  EXPECT_TRUE(decodeCatalog("[]").folders.empty());
}

TEST(LibraryCatalog, OptionalNullAndUnknownMembersAndAnyOrder) {
  auto catalog = decodeCatalog(
      R"({"exactDuplicates":null,"folders":[{"tracks":[{"album":"B","artist":"A","title":"T","file":"file:///m/t.mp3",)"
      R"("id":"i","duration":null,"extra":[1,{"deep":[{}]}],"stamp":null}],"directory":"file://localhost/m/","id":)"
      R"("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","metadataVersion":2,"volumePath":null}]})");
  const auto& folder = catalog.folders.at(0);
  EXPECT_FALSE(catalog.exactDuplicates);
  // The host localhost is accepted like an empty host, and the closing slash is dropped from the
  // path.
  EXPECT_EQ(folder.directory, "/m");
  EXPECT_FALSE(folder.tracks.at(0).duration);
  EXPECT_FALSE(folder.tracks.at(0).stamp);
  // Version 2 counts as stale, just as a missing version does in the older form.
  EXPECT_TRUE(folder.isStale());
}

TEST(LibraryCatalog, UnreadableTextsFailWhole) {
  const std::string folderHead = R"({"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m/",)";
  // Holds the required track members except the title. Each case that uses it adds a title or
  // leaves it out, so a new case needs its own title unless that is the fault under test.
  const std::string good = R"("id":"i","file":"file:///m/t.mp3","artist":"A","album":"B")";
  // Null fails here for folders and tracks, though optional members accept it. Other cases turn on
  // one value: a size of 1.5 is not whole, "%2" is a cut-off escape, and "/m" is a path without
  // the file scheme.
  const std::string cases[] = {
      "",
      "{}",
      "not json",
      "null",
      R"({"folders":{}})",
      // a track without "title", in both forms
      R"({"folders":[)" + folderHead + R"("tracks":[{)" + good + R"(}]}]})",
      "[" + folderHead + R"("tracks":[{)" + good + R"(}]}])",
      // "Title" is not "title"
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"Title":"T"}]}])",
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"title":5}]}])",
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"title":"T","stamp":{"modified":1,"size":1.5}}]}])",
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"title":"T","duration":"long"}]}])",
      R"([{"id":"nope","directory":"file:///m/","tracks":[]}])",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"/m","tracks":[]}])",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m%2","tracks":[]}])",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m","bookmark":"A===","tracks":[]}])",
      R"({"folders":[],"exactDuplicates":{"a":1}})",
      R"({"folders":[],"exactDuplicates":{"a":{}}})",
      R"({"folders":[null]})",
      R"({"folders":[[]]})",
      R"({"folders":null})",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m","tracks":{}}])",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m","tracks":null}])",
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"title":"T","stamp":[]}]}])",
      "[" + folderHead + R"("tracks":[{)" + good + R"(,"title":"T","stamp":{"size":1}}]}])",
      R"([{"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","directory":"file:///m","tracks":[]}] trailing)",
      "[\"\xFF\"]",
  };
  for (const auto& text : cases) {
    try {
      decodeCatalog(text);
      // Records the failure and carries on, so one text that is wrongly accepted does not hide the
      // rest.
      ADD_FAILURE() << "read: " << text;
    } catch (const LibraryError& error) {
      // Broken JSON must arrive as this error too; an exception of another type would escape the
      // catch and fail the test.
      EXPECT_EQ(error.code(), LibraryError::Code::unreadableCatalog) << text;
    }
  }
}

TEST(LibraryCatalog, FileUrls) {
  // The two UTF-8 bytes of ü are escaped one by one, while & may stand as it is. Passing true adds
  // the closing slash of a directory.
  EXPECT_EQ(fileUrlText("/a b/ü&x", true), "file:///a%20b/%C3%BC&x/");
  EXPECT_EQ(pathFromFileUrl("file:///a%20b/%C3%BC&x/"), std::filesystem::path("/a b/\xC3\xBC&x"));
  // The root keeps its slash, since dropping it would leave an empty path.
  EXPECT_EQ(pathFromFileUrl("file:///"), std::filesystem::path("/"));
  // In order: another scheme, a host with no path, a raw space, an escape that is not hex, a zero
  // byte, a query, and an escape cut short.
  for (const char* bad : {"http://x/a", "file://a", "file:///a b", "file:///a%zz", "file:///a%00", "file:///a?q", "file:///%C"}) {
    EXPECT_FALSE(pathFromFileUrl(bad)) << bad;
  }
}

TEST(LibraryTrack, EqualityIsCanonicalForTextsAndExactForTheRest) {
  LibraryTrack a = fullTrack();
  LibraryTrack b = a;
  a.title = "Caf\xC3\xA9";
  b.title = "Cafe\xCC\x81";
  // C3 A9 is é as one character and e with CC 81 is the same letter in two, so the titles count as
  // equal although their bytes differ.
  EXPECT_TRUE(a == b);
  // Doubles near 757382399 lie about 1.2e-7 apart, so adding 1e-6 really changes the value.
  b.stamp->coverModified = *b.stamp->coverModified + 1e-6;
  EXPECT_FALSE(a == b);
  // Starts again from an equal copy, so the missing album artist is the only difference.
  b = a;
  b.albumArtist.reset();
  EXPECT_FALSE(a == b);
  LibraryTrack c = bareTrack("c", "/c.mp3");
  EXPECT_TRUE((std::vector<LibraryTrack>{a, c} == std::vector<LibraryTrack>{a, c}));
  EXPECT_FALSE((std::vector<LibraryTrack>{a, c} == std::vector<LibraryTrack>{c, a}));  // order matters
  EXPECT_FALSE((std::vector<LibraryTrack>{a, c} == std::vector<LibraryTrack>{a}));
}

}  // namespace
}  // namespace quillmere::library
