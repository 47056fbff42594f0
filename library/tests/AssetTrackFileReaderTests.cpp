#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "library/AssetTrackFileReader.hpp"
#include "library/ContentHash.hpp"
#include "library/tests/TagFixtures.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;

class AssetTrackFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(artwork_); }
  void TearDown() override { fs::remove_all(artwork_); }

  const fs::path& fixtures_ = testing::tagFixtures();
  fs::path artwork_ = fs::temp_directory_path() / ("reader-artwork-" + std::to_string(::getpid()));
  AssetTrackFileReader reader_{artwork_};
  ArtworkBatch batch_{artwork_, platform::FileFlush::system()};
};

TEST_F(AssetTrackFileReaderTest, TagsDurationAndEmbeddedArtworkFromOneFile) {
  CoverArtworkCache cache;
  const auto contents = reader_.read(fixtures_ / "id3v23.mp3", fixtures_, fixtures_ / "rotated.jpg",
                                     std::nullopt, cache, batch_);
  EXPECT_EQ(contents.tags, (LibraryTags{"Rain", "Nina", "Blue", "Band"}));
  ASSERT_TRUE(contents.duration);
  EXPECT_NEAR(*contents.duration, 2.0, 0.15);
  ASSERT_TRUE(contents.artworkID);
  batch_.commit();
  EXPECT_TRUE(fs::exists(artwork_ / (*contents.artworkID + ".jpg")));
  // The embedded picture won, so the cover was never tried.
  EXPECT_TRUE(cache.empty());
}

TEST_F(AssetTrackFileReaderTest, UnreadableFileGetsNamesAndTheFolderCover) {
  CoverArtworkCache cache;
  const auto contents = reader_.read(fixtures_ / "empty.mp3", fixtures_, fixtures_ / "rotated.jpg",
                                     std::nullopt, cache, batch_);
  EXPECT_EQ(contents.tags, (LibraryTags{"empty", "Unknown artist", "Unknown album", std::nullopt}));
  EXPECT_FALSE(contents.duration);
  const auto coverID = hash(platform::asBytes((fixtures_ / "rotated.jpg").native() + "0.0"));
  EXPECT_EQ(contents.artworkID, coverID);
}

TEST_F(AssetTrackFileReaderTest, NamesThatAreNotUtf8) {
  // Two covers whose names differ only in bytes that are not UTF-8 read the
  // same on screen but are different files, so they get different ids.
  const auto album = artwork_ / "album";
  fs::create_directories(album);
  const auto coverA = album / "caf\xe9.jpg";
  const auto coverB = album / "caf\xe8.jpg";
  fs::copy_file(fixtures_ / "wide.jpg", coverA);
  fs::copy_file(fixtures_ / "small.png", coverB);
  CoverArtworkCache cache;
  const auto a = reader_.read(fixtures_ / "caf\xe9.mp3", fixtures_, coverA, std::nullopt, cache, batch_);
  const auto b = reader_.read(fixtures_ / "caf\xe9.mp3", fixtures_, coverB, std::nullopt, cache, batch_);
  EXPECT_EQ(a.tags.title, "caf\xef\xbf\xbd");
  EXPECT_EQ(a.tags.artist, "Unknown artist");
  ASSERT_TRUE(a.duration);
  ASSERT_TRUE(a.artworkID && b.artworkID);
  EXPECT_NE(*a.artworkID, *b.artworkID);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quillmere::library
