#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/ArtworkThumbnails.hpp"
#include "library/ContentHash.hpp"
#include "library/tests/TagFixtures.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::MetadataItem;
using std::chrono::system_clock;

// A file that cannot be opened gives empty bytes, not an error, so a missing fixture only shows in
// the expectations that follow.
Bytes readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<MetadataItem> picture(Bytes data) {
  return {{std::string(platform::commonIdentifierArtwork), std::nullopt, std::move(data)}};
}

// The cast cuts to the clock's tick. Values such as 1.25 and 20.5 come through whole, so they
// print as the same text when they go into a cover key.
system_clock::time_point at(double seconds) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds)));
}

class ArtworkThumbnailsTest : public ::testing::Test {
 protected:
  // copy_file without options throws when the target exists, so a root left behind under the same
  // process id and test name fails here.
  void SetUp() override {
    fs::create_directories(root_ / "Artwork");
    fs::create_directories(root_ / "Album");
    fs::copy_file(fixtures_ / "rotated.jpg", cover_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Counts every entry, whatever its name, so a leftover temporary file would raise the number
  // too.
  std::size_t thumbnailCount() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "Artwork")) ++count;
    return count;
  }

  const fs::path& fixtures_ = testing::tagFixtures();
  fs::path root_ = fs::temp_directory_path() / ("artwork-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path cover_ = root_ / "Album" / "cover.jpg";
  ArtworkThumbnails thumbnails_{root_ / "Artwork"};
  ArtworkBatch batch_{root_ / "Artwork", platform::FileFlush::system()};

  std::optional<std::string> artworkID(const std::vector<MetadataItem>& common,
                                       const std::optional<fs::path>& cover,
                                       std::optional<system_clock::time_point> modified,
                                       CoverArtworkCache& cache) {
    return thumbnails_.artworkID(common, cover, modified, cache, batch_);
  }
};

TEST(ArtworkIds, HashAndCoverKeyText) {
  EXPECT_EQ(hash(platform::asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    std::optional<double> seconds;
    const char* text;
  } cases[] = {{1.25, "1.25"}, {5.0, "5.0"}, {std::nullopt, "0.0"}, {0.1, "0.1"},
               {1700000000.5, "1700000000.5"}, {-2.5, "-2.5"}, {1e21, "1000000000000000000000.0"}};
  for (const auto& c : cases) EXPECT_EQ(decimalSecondsText(c.seconds), c.text);
  EXPECT_EQ(coverKeyText("/Volumes/Music/Album/cover.jpg", at(1.25)), "/Volumes/Music/Album/cover.jpg1.25");
  EXPECT_EQ(coverKeyText("/m/cover.jpg", std::nullopt), "/m/cover.jpg0.0");
  // Fractions a double of the nanosecond count loses (…0.2499998): the text
  // comes from the exact seconds.
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const struct {
    system_clock::time_point time;
    const char* text;
  } exact[] = {{system_clock::time_point(seconds(1700000000) + nanoseconds(250000000)), "/m/cover.jpg1700000000.25"},
               {system_clock::time_point(seconds(1700000000) + nanoseconds(750000000)), "/m/cover.jpg1700000000.75"},
               {system_clock::time_point(seconds(1700000001)), "/m/cover.jpg1700000001.0"},
               {system_clock::time_point(seconds(-2) + nanoseconds(500000000)), "/m/cover.jpg-1.5"}};
  for (const auto& c : exact) EXPECT_EQ(coverKeyText("/m/cover.jpg", c.time), c.text);
  // Raw bytes of a name that is not UTF-8 stay as they are.
  EXPECT_EQ(coverKeyText("/m/caf\xe9/cover.jpg", at(5)), "/m/caf\xe9/cover.jpg5.0");
}


TEST_F(ArtworkThumbnailsTest, IdenticalEmbeddedPicturesShareOneFile) {
  const auto wide = readAll(fixtures_ / "wide.jpg");
  CoverArtworkCache cache;
  const auto first = artworkID(picture(wide), cover_, at(10), cache);
  const auto second = artworkID(picture(wide), std::nullopt, std::nullopt, cache);
  batch_.commit();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, hash(wide));
  EXPECT_EQ(second, first);
  EXPECT_EQ(thumbnailCount(), 1u);
  EXPECT_TRUE(cache.empty());
  EXPECT_GT(fs::file_size(root_ / "Artwork" / (*first + ".jpg")), 100u);
}

TEST_F(ArtworkThumbnailsTest, FolderCoverMadeOncePerScan) {
  CoverArtworkCache cache;
  const auto id = hash(platform::asBytes(coverKeyText(cover_, at(10))));
  EXPECT_EQ(artworkID({}, cover_, at(10), cache), id);
  batch_.commit();
  // Later tracks of the folder take the cached id even when the file is gone.
  fs::remove(root_ / "Artwork" / (id + ".jpg"));
  EXPECT_EQ(artworkID({}, cover_, at(10), cache), id);
  EXPECT_EQ(thumbnailCount(), 0u);
  EXPECT_EQ(cache.at(cover_.native()), id);

  // A new scan with a re-dated cover: a new id and a second file beside the first.
  ArtworkBatch nextScan{root_ / "Artwork", platform::FileFlush::system()};
  CoverArtworkCache next;
  const auto before = thumbnails_.artworkID({}, cover_, at(10), next, nextScan);
  CoverArtworkCache later;
  const auto redated = thumbnails_.artworkID({}, cover_, at(20.5), later, nextScan);
  nextScan.commit();
  ASSERT_TRUE(before && redated);
  EXPECT_NE(*before, *redated);
  EXPECT_EQ(thumbnailCount(), 2u);
  EXPECT_EQ(*redated, hash(platform::asBytes(cover_.native() + "20.5")));
}

TEST_F(ArtworkThumbnailsTest, EmbeddedPictureWinsAndBrokenOnesFallBackToTheCover) {
  CoverArtworkCache cache;
  const auto small = readAll(fixtures_ / "small.png");
  EXPECT_EQ(artworkID(picture(small), cover_, at(1), cache), hash(small));
  const auto coverID = hash(platform::asBytes(coverKeyText(cover_, at(1))));
  EXPECT_EQ(artworkID(picture(readAll(fixtures_ / "broken.jpg")), cover_, at(1), cache), coverID);
  EXPECT_EQ(artworkID(picture({}), cover_, at(1), cache), coverID);
  // Only the first picture is tried.
  auto two = picture(platform::Bytes{1, 2, 3});
  two.push_back(picture(small).front());
  EXPECT_EQ(artworkID(two, std::nullopt, std::nullopt, cache), std::nullopt);
  EXPECT_EQ(artworkID({}, std::nullopt, std::nullopt, cache), std::nullopt);
}

TEST_F(ArtworkThumbnailsTest, CoverThatFailsGivesNothingForTheRestOfTheScan) {
  CoverArtworkCache cache;
  const auto broken = root_ / "Album" / "folder.jpg";
  fs::copy_file(fixtures_ / "broken.jpg", broken);
  EXPECT_EQ(artworkID({}, broken, at(1), cache), std::nullopt);
  EXPECT_EQ(cache.at(broken.native()), "");
  // Even once the cover is mended, this scan remembers the failure.
  fs::copy_file(fixtures_ / "wide.jpg", broken, fs::copy_options::overwrite_existing);
  EXPECT_EQ(artworkID({}, broken, at(1), cache), std::nullopt);
  // A missing cover file, and a folder in place of one.
  EXPECT_EQ(artworkID({}, root_ / "Album" / "front.jpg", at(1), cache), std::nullopt);
  EXPECT_EQ(artworkID({}, root_ / "Album", at(1), cache), std::nullopt);
  EXPECT_EQ(thumbnailCount(), 0u);
}

TEST_F(ArtworkThumbnailsTest, WholeThumbnailIsUsedUnchangedAndABrokenOneIsMadeAgain) {
  const auto wide = readAll(fixtures_ / "wide.jpg");
  const auto id = hash(wide);
  const auto file = root_ / "Artwork" / (id + ".jpg");
  // A whole JPEG under the name is taken as made, even for a source that
  // would not decode: the name alone decides.
  const Bytes whole{0xFF, 0xD8, 0x00, 0xFF, 0xD9};
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), whole.size());
  EXPECT_EQ(thumbnails_.thumbnail(Bytes{1, 2, 3}, id, batch_), id);
  batch_.commit();
  EXPECT_EQ(readAll(file), whole);

  // What a crash or a full disk can leave under the name is no thumbnail.
  const std::vector<Bytes> broken = {{}, {0xFF, 0xD8, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF, 0xD9}};
  for (const auto& bytes : broken) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ArtworkBatch scan{root_ / "Artwork", platform::FileFlush::system()};
    EXPECT_EQ(thumbnails_.thumbnail(Bytes{1, 2, 3}, id, scan), std::nullopt);
    EXPECT_EQ(thumbnails_.thumbnail(wide, id, scan), id);
    scan.commit();
    const auto made = readAll(file);
    ASSERT_GT(made.size(), 100u);
    EXPECT_EQ(made[0], 0xFF);
    EXPECT_EQ(made[made.size() - 1], 0xD9);
  }
  EXPECT_EQ(thumbnailCount(), 1u);
}

TEST_F(ArtworkThumbnailsTest, MissingArtworkFolderLosesTheIdsOfTheScan) {
  fs::remove_all(root_ / "Artwork");
  CoverArtworkCache cache;
  const auto id = artworkID(picture(readAll(fixtures_ / "wide.jpg")), cover_, at(1), cache);
  ASSERT_TRUE(id);
  EXPECT_FALSE(batch_.lost(*id));
  batch_.commit();
  // The scan takes a lost id from its tracks again.
  EXPECT_TRUE(batch_.lost(*id));
  EXPECT_FALSE(batch_.has(*id));
  EXPECT_FALSE(fs::exists(root_ / "Artwork"));
}

TEST_F(ArtworkThumbnailsTest, WrittenThumbnailIsACompleteJpeg) {
  const auto id = thumbnails_.thumbnail(cover_, "abc", batch_);
  ASSERT_EQ(id, "abc");
  // Nothing is on disk before the commit, and everything is after it.
  EXPECT_EQ(thumbnailCount(), 0u);
  batch_.commit();
  const auto jpeg = readAll(root_ / "Artwork" / "abc.jpg");
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  // No temporary file is left beside it.
  EXPECT_EQ(thumbnailCount(), 1u);
}

}  // namespace
}  // namespace quillmere::library
