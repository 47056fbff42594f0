#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/tests/TagFixtures.hpp"
#include "platform/media/AssetMetadata.hpp"
#include "platform/media/tests/WaveBytes.hpp"

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

class AssetMetadataTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = library::testing::tagFixtures(); }

  // Takes the first matching item that has text and skips matches without any. An absent key gives
  // nullopt, which compares unequal to any expected string, so a missing tag fails the EXPECT_EQ
  // in the tests.
  static std::optional<std::string> first(const std::vector<MetadataItem>& items, std::string_view identifier) {
    for (const auto* item : metadataItems(items, identifier)) {
      if (item->stringValue) return item->stringValue;
    }
    return std::nullopt;
  }

  static inline fs::path folder_;
};

TEST_F(AssetMetadataTest, EachFormatGivesCommonKeysItemsArtworkAndDuration) {
  // The identifiers are compared as written, escapes included: the space in the caaf key is
  // expected as %20, while the vorb key keeps a plain space.
  struct Case {
    const char* file;
    const char* albumArtistIdentifier;  // where the album artist must appear, or null
    bool artwork;
  } cases[] = {
      {"id3v23.mp3", "id3/TPE2", true},
      {"tagged.m4a", "itsk/aART", true},
      {"tagged.flac", "vorb/ALBUMARTIST", true},
      {"tagged.ogg", "vorb/ALBUM ARTIST", false},
      {"tagged.opus", nullptr, false},
      {"tagged.wav", nullptr, false},
      {"tagged.aiff", nullptr, false},
      {"tagged.caf", "caaf/info-album%20artist", false},
      {"tagged.aac", nullptr, false},
      {"tagged.webm", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto asset = loadAssetMetadata(folder_ / c.file);
    EXPECT_TRUE(asset.opened);
    EXPECT_EQ(first(asset.common, commonIdentifierTitle), "Rain");
    EXPECT_EQ(first(asset.common, commonIdentifierArtist), "Nina");
    EXPECT_EQ(first(asset.common, commonIdentifierAlbumName), "Blue");
    if (c.albumArtistIdentifier) {
      EXPECT_EQ(first(asset.metadata, c.albumArtistIdentifier), "Band");
    }
    const auto pictures = metadataItems(asset.common, commonIdentifierArtwork);
    // Checks both directions: artwork must be found where the table says so, and must not appear
    // elsewhere.
    EXPECT_EQ(!pictures.empty(), c.artwork);
    if (!pictures.empty()) {
      // An item without data counts as size 0 and fails, so a bare artwork entry is not enough.
      EXPECT_GT(pictures.front()->dataValue.value_or(Bytes{}).size(), 100u);
    }
    ASSERT_TRUE(asset.duration);
    // Accepts 1.85 to 2.15 seconds, as lossy encoders work in whole frames and may add padding.
    EXPECT_NEAR(*asset.duration, 2.0, 0.15);
  }
}

TEST_F(AssetMetadataTest, FormatItemsCarryTheirKeySpace) {
  const auto mp3 = loadAssetMetadata(folder_ / "id3v24.mp3");
  EXPECT_EQ(first(mp3.metadata, "id3/TIT2"), "Rain");
  EXPECT_EQ(first(mp3.metadata, "id3/TPE2"), "Band");
  // This file has an album artist under TPE2 but must give no common artist, so the one may not
  // stand in for the other.
  EXPECT_FALSE(first(mp3.common, commonIdentifierArtist));

  const auto m4a = loadAssetMetadata(folder_ / "tagged.m4a");
  // %A9 is the percent-encoded form of the single byte 0xA9 that begins this key.
  EXPECT_EQ(first(m4a.metadata, "itsk/%A9nam"), "Rain");
  const auto ogg = loadAssetMetadata(folder_ / "tagged.ogg");
  EXPECT_EQ(first(ogg.metadata, "vorb/TITLE"), "Rain");
  const auto caf = loadAssetMetadata(folder_ / "tagged.caf");
  EXPECT_EQ(first(caf.metadata, "caaf/info-title"), "Rain");
}

TEST_F(AssetMetadataTest, FilesWithoutTagsOrThatCannotBeRead) {
  const auto untagged = loadAssetMetadata(folder_ / "untagged.mp3");
  EXPECT_TRUE(untagged.opened);
  EXPECT_TRUE(untagged.common.empty());
  ASSERT_TRUE(untagged.duration);
  EXPECT_NEAR(*untagged.duration, 2.0, 0.15);

  // A failed open must leave the whole result empty, so callers never see half-filled metadata
  // beside opened == false.
  for (const auto* name : {"empty.mp3", "missing.flac", "wide.jpg"}) {
    const auto asset = loadAssetMetadata(folder_ / name);
    EXPECT_FALSE(asset.opened) << name;
    EXPECT_TRUE(asset.common.empty() && asset.metadata.empty() && !asset.duration) << name;
  }
  // A folder in place of a file.
  EXPECT_FALSE(loadAssetMetadata(folder_).opened);
}

// A WAVE file whose LIST chunk declares gigabytes it does not hold, under its
// own extension (TagLib reads it) and under one TagLib does not know (FFmpeg's
// demuxer would allocate what the chunk declares).
TEST_F(AssetMetadataTest, ChunksThatRunPastTheEndCostNoMemory) {
  const auto folder = fs::temp_directory_path() / ("asset-chunks-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* name : {"list.wav", "list.webm"}) {
    std::ofstream(folder / name, std::ios::binary) << fixtures::waveWithListPastTheEnd();
  }
  EXPECT_FALSE(loadAssetMetadata(folder / "list.webm").opened);
  (void)loadAssetMetadata(folder / "list.wav");
  fs::remove_all(folder);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss / 1024, 100);
}

TEST_F(AssetMetadataTest, SymbolicLinksAreNotFollowed) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto links = fs::temp_directory_path() / ("asset-links-" + std::to_string(::getpid()));
  fs::create_directories(links);
  fs::create_symlink(folder_ / "id3v23.mp3", links / "link.mp3");
  fs::create_symlink(folder_ / "tagged.webm", links / "link.webm");
  // Both targets open when named directly in the first test, so the link itself must be the cause
  // of the refusal. EXPECT lets the test go on to the cleanup below, which deletes the links and
  // not their targets.
  EXPECT_FALSE(loadAssetMetadata(links / "link.mp3").opened);
  EXPECT_FALSE(loadAssetMetadata(links / "link.webm").opened);
  fs::remove_all(links);
}

TEST_F(AssetMetadataTest, NonUtf8FileNamesOpen) {
  // 0xE9 followed by a dot is not valid UTF-8, so the path must reach the file system as raw
  // bytes, without a conversion.
  const auto asset = loadAssetMetadata(folder_ / "caf\xe9.mp3");
  EXPECT_TRUE(asset.opened);
}

}  // namespace
}  // namespace quillmere::platform
