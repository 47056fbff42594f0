#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/LibraryTags.hpp"
#include "library/tests/TagFixtures.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using platform::AssetMetadata;
using platform::MetadataItem;

// The third field of MetadataItem stays empty here, since these tests work with identifier and
// text alone.
MetadataItem item(std::string identifier, std::string value) { return {std::move(identifier), std::move(value), {}}; }

const std::string title(platform::commonIdentifierTitle);
const std::string artist(platform::commonIdentifierArtist);
const std::string album(platform::commonIdentifierAlbumName);

// Rows with an empty item list reach the file name and folder rules, because tags win wherever
// they give a usable text.
TEST(LibraryTags, SourcesInOrder) {
  // Example: "07 - nina - Rain.mp3" with the artist tag "NINA" loses the track number 07, "nina"
  // matches the tag without regard to case, and "Rain" becomes the title while the artist keeps
  // the tag's spelling.
  struct Case {
    const char* name;
    std::vector<MetadataItem> common, metadata;
    // The library folder and the file inside it. With "/x/Music" the file "Nina/Blue Album/03.
    // Intro.mp3" yields artist, album and title; the "/x/Shared" rows end in the unknown names
    // where no tag helps.
    std::string directory, file;
    // In the order title, artist, album, album artist. The first three fall back to a text, while
    // a missing album artist stays nullopt.
    LibraryTags expected;
  } cases[] = {
      {"album artist stands in for a missing artist",
       {item(title, "Rain")}, {item("id3/TIT2", "Rain"), item("id3/TPE2", "Band")}, "/x/Shared", "/x/Shared/a.mp3",
       {"Rain", "Band", "Unknown album", "Band"}},
      {"placeholder artist in capitals gives way",
       {item(title, "Rain"), item(artist, " UNKNOWN ARTIST ")}, {item("itsk/aART", "Nina")}, "/x/Shared",
       "/x/Shared/a.m4a", {"Rain", "Nina", "Unknown album", "Nina"}},
      {"format identifiers compare without case; common ones exactly",
       {item("common/TITLE", "Wrong")}, {item("vorb/title", "Rain"), item("VORB/Album", "Blue")}, "/x/Shared",
       "/x/Shared/a.flac", {"Rain", "Unknown artist", "Blue", std::nullopt}},
      {"a blank value and the identifier order",
       {}, {item("vorb/PERFORMER", "Player"), item("vorb/ARTIST", " "), item("vorb/ARTIST", "Nina")}, "/x/Shared",
       "/x/Shared/Song.flac", {"Song", "Nina", "Unknown album", std::nullopt}},
      {"performer when no artist item gives a text",
       {}, {item("vorb/PERFORMER", "Player"), item("vorb/ARTIST", "unknown")}, "/x/Shared", "/x/Shared/Song.flac",
       {"Song", "Player", "Unknown album", std::nullopt}},
      {"album artist identifiers in priority order",
       {}, {item("caaf/info-album%20artist", "C"), item("vorb/ALBUM ARTIST", "B"), item("vorb/ALBUMARTIST", "A")},
       "/x/Shared", "/x/Shared/Song.caf", {"Song", "A", "Unknown album", "A"}},
      {"file name pair in a collection folder",
       {}, {}, "/x/Music", "/x/Music/Nina - Rain.mp3", {"Rain", "Nina", "Unknown album", std::nullopt}},
      {"pair whose first part is not the artist",
       {item(artist, "Nina")}, {}, "/x/Music", "/x/Music/Other - Rain.mp3",
       {"Other - Rain", "Nina", "Unknown album", std::nullopt}},
      {"pair after a track number, artist in another case",
       {item(artist, "NINA")}, {}, "/x/Music", "/x/Music/07 - nina - Rain.mp3",
       {"Rain", "NINA", "Unknown album", std::nullopt}},
      {"four digits are no track number and no pair",
       {}, {}, "/x/Music", "/x/Music/1999 - Song.mp3", {"1999 - Song", "Unknown artist", "Unknown album", std::nullopt}},
      {"artist and album from folders, title from the file",
       {}, {}, "/x/Music", "/x/Music/Nina/Blue Album/03. Intro.mp3", {"Intro", "Nina", "Blue Album", std::nullopt}},
      {"nothing anywhere",
       {}, {}, "/x/Shared", "/x/Shared/ Take 3 .mp3", {" Take 3 ", "Unknown artist", "Unknown album", std::nullopt}},
      {"tags win over folders",
       {item(title, "T"), item(artist, "A"), item(album, "B")}, {}, "/x/Music", "/x/Music/Nina/Blue/x.mp3",
       {"T", "A", "B", std::nullopt}},
      {"a file name that is not UTF-8",
       {}, {}, "/x/Shared", "/x/Shared/caf\xe9.mp3", {"caf\xef\xbf\xbd", "Unknown artist", "Unknown album", std::nullopt}},
  };
  for (const auto& c : cases) {
    AssetMetadata asset;
    asset.common = c.common;
    asset.metadata = c.metadata;
    // The row's name goes into the message because a failed expectation does not stop the loop.
    EXPECT_EQ(libraryTags(asset, c.file, c.directory, c.common), c.expected) << c.name;
  }
}

TEST(LibraryTags, FolderRulesSeeTheAlbumArtistWhenTheArtistIsMissing) {
  AssetMetadata asset;
  asset.metadata = {item("id3/TPE2", "nina")};
  // Library folder "Nina" outside a collection folder: the album artist equal
  // to its name makes the lone folder the album.
  const auto tags = libraryTags(asset, "/x/Shared/Nina/Blue Album/01 a.mp3", "/x/Shared/Nina", {});
  // "Blue Album" is the single folder between the library folder and the file.
  EXPECT_EQ(tags.album, "Blue Album");
  // The match with the folder "Nina" ignores case, and the tag's own spelling is what comes out.
  EXPECT_EQ(tags.artist, "nina");
}

class LibraryTagsFilesTest : public ::testing::Test {
 protected:
  // A reference, not a copy, so the fixture path has to outlive the test object.
  const fs::path& folder_ = testing::tagFixtures();
};

TEST_F(LibraryTagsFilesTest, OggCommentsFillWhatThePlatformLeftOut) {
  // As if the platform reader had given nothing: the file's own comments count
  // for Ogg files, never for FLAC.
  const AssetMetadata nothing;
  const auto opus = libraryTags(nothing, folder_ / "tagged.opus", folder_, {});
  EXPECT_EQ(opus, (LibraryTags{"Rain", "Nina", "Blue", std::nullopt}));
  const auto ogg = libraryTags(nothing, folder_ / "tagged.ogg", folder_, {});
  // Unlike the Opus fixture, this one also carries an album artist.
  EXPECT_EQ(ogg, (LibraryTags{"Rain", "Nina", "Blue", "Band"}));
  const auto flac = libraryTags(nothing, folder_ / "tagged.flac", folder_, {});
  // With its comments left unread, the FLAC file falls back to its name without the extension.
  EXPECT_EQ(flac.title, "tagged");
  EXPECT_EQ(flac.artist, "Unknown artist");

  // The platform's values stay; comments only fill the gaps.
  AssetMetadata partial;
  partial.common = {item(title, "Platform title")};
  const auto filled = libraryTags(partial, folder_ / "tagged.ogg", folder_, partial.common);
  // The title in the file is "Rain", so this would show if comments replaced platform values.
  EXPECT_EQ(filled, (LibraryTags{"Platform title", "Nina", "Blue", "Band"}));
}

TEST_F(LibraryTagsFilesTest, EveryFormatThroughThePlatformReader) {
  for (const char* name : {"id3v23.mp3", "tagged.m4a", "tagged.flac", "tagged.ogg", "tagged.opus", "tagged.wav",
                           "tagged.aiff", "tagged.caf", "tagged.aac", "tagged.webm"}) {
    const auto file = folder_ / name;
    const auto asset = platform::loadAssetMetadata(file);
    const auto tags = libraryTags(asset, file, folder_, asset.common);
    EXPECT_EQ(tags.title, "Rain") << name;
    EXPECT_EQ(tags.artist, "Nina") << name;
    EXPECT_EQ(tags.album, "Blue") << name;
  }
  // What TagLib reads of an Ogg file's comments is all the file's own comment
  // reader would find, so the file is not opened a second time for them.
  for (const char* name : {"tagged.ogg", "tagged.opus"}) {
    const auto file = folder_ / name;
    const auto asset = platform::loadAssetMetadata(file);
    EXPECT_TRUE(asset.oggCommentsRead) << name;
    EXPECT_EQ(libraryTags(asset, file, folder_, asset.common),
              libraryTags(AssetMetadata{}, file, folder_, {}))
        << name;
  }
  const auto v24 = platform::loadAssetMetadata(folder_ / "id3v24.mp3");
  EXPECT_EQ(libraryTags(v24, folder_ / "id3v24.mp3", folder_, v24.common),
            (LibraryTags{"Rain", "Band", "Unknown album", "Band"}));
}

}  // namespace
}  // namespace quillmere::library
