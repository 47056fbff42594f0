// Thumbnails reach the disk in batches before the catalog that names them: a
// recorder in place of the disk flushes follows every flush of a real scan and
// checks, at the moment the catalog's own data is flushed, that each artwork
// id it names is a whole file whose data and name were flushed before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "library/ArtworkThumbnails.hpp"
#include "library/ContentHash.hpp"
#include "library/LibraryCatalog.hpp"
#include "library/MusicLibrary.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "library/tests/TagFixtures.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;

// ".<name>.<12 hex digits>.tmp" stands for <name>.
std::optional<std::string> temporaryFor(const std::string& name) {
  if (name.size() < 19 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
  return name.substr(1, name.size() - 18);
}

class FlushOrderRecorder : public platform::FileFlush {
 public:
  explicit FlushOrderRecorder(fs::path libraryDirectory)
      : library_(std::move(libraryDirectory)), artwork_(library_ / "Artwork") {}

  void fileSystem(int fd, const fs::path& folder) const override {
    FileFlush::fileSystem(fd, folder);
    std::lock_guard lock(mutex_);
    ++fileSystemFlushes;
    // Every temporary written so far has its data on the disk now.
    for (const auto& entry : fs::directory_iterator(artwork_)) {
      if (auto name = temporaryFor(entry.path().filename().string())) dataFlushed_.insert(*name);
    }
  }

  void folder(int fd, const fs::path& folder) const override {
    FileFlush::folder(fd, folder);
    if (folder != artwork_) return;
    std::lock_guard lock(mutex_);
    for (const auto& entry : fs::directory_iterator(artwork_)) {
      const auto name = entry.path().filename().string();
      if (temporaryFor(name) || durable_.contains(name)) continue;
      // A name may only become durable for data that was flushed before it.
      if (!dataFlushed_.contains(name) && !before_.contains(name))
        violations.push_back("unflushed data: " + name);
      durable_.insert(name);
    }
  }

  void file(int fd, const fs::path& file) const override {
    FileFlush::file(fd, file);
    std::lock_guard lock(mutex_);
    if (file.parent_path() == artwork_) ++thumbnailFileFlushes;
    if (file.parent_path() != library_ || temporaryFor(file.filename().string()) != "Library.json") return;
    // The catalog's data is on the disk; its rename comes next. Everything it
    // names must already be there, whole.
    for (const auto& folder : decodeCatalog(readText(file)).folders) {
      for (const auto& track : folder.tracks) {
        if (!track.artworkID) continue;
        const auto name = *track.artworkID + ".jpg";
        ++namedThumbnails;
        if (!durable_.contains(name)) violations.push_back("named before it was durable: " + name);
        const auto bytes = readText(artwork_ / name);
        if (bytes.size() < 4 || bytes.substr(0, 2) != "\xFF\xD8" ||
            bytes.substr(bytes.size() - 2) != "\xFF\xD9") {
          violations.push_back("named but not a whole JPEG: " + name);
        }
      }
    }
  }

  // Files already in the folder before the scan, durable from an earlier run.
  void noteExisting() {
    for (const auto& entry : fs::directory_iterator(artwork_))
      before_.insert(entry.path().filename().string());
  }

  mutable int fileSystemFlushes = 0;
  mutable int thumbnailFileFlushes = 0;
  mutable int namedThumbnails = 0;
  mutable std::vector<std::string> violations;

 private:
  const fs::path library_, artwork_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> dataFlushed_, durable_;
  std::set<std::string> before_;
};

TEST(ThumbnailDurability, EveryThumbnailIsOnDiskBeforeTheCatalogThatNamesIt) {
  TempFolder root{"thumbnail-durability"};
  const fs::path music = root.path() / "Music";
  const fs::path library = root.path() / "Library";
  const auto& fixtures = testing::tagFixtures();
  // Albums with covers, and one file with its own embedded picture.
  for (int album = 0; album < 6; ++album) {
    const fs::path folder = music / ("Album " + std::to_string(album));
    fs::create_directories(folder);
    fs::copy_file(fixtures / (album % 2 ? "wide.jpg" : "rotated.jpg"), folder / "cover.jpg");
    for (int track = 0; track < 3; ++track) {
      fs::copy_file(fixtures / "untagged.mp3", folder / (std::to_string(track + 1) + " Song.mp3"));
    }
  }
  fs::copy_file(fixtures / "id3v23.mp3", music / "Album 0" / "4 Pictured.mp3");

  platform::Runtime runtime{2, 2};
  auto recorder = std::make_shared<FlushOrderRecorder>(library);
  MusicLibrary::Options options;
  options.flush = recorder;
  options.readerFor = [](const fs::path& artwork) { return std::make_shared<AssetTrackFileReader>(artwork); };
  auto store = MusicLibrary::open(library, runtime, options);

  // What a crash can leave under a thumbnail's name: an empty file. It is
  // made again rather than trusted.
  const fs::path brokenCover = fs::canonical(music / "Album 1" / "cover.jpg");
  struct stat info {};
  ASSERT_EQ(::stat(brokenCover.c_str(), &info), 0);
  const std::chrono::system_clock::time_point modified(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  const auto brokenID = hash(platform::asBytes(coverKeyText(brokenCover, modified)));
  std::ofstream(library / "Artwork" / (brokenID + ".jpg")).close();
  recorder->noteExisting();

  asio::co_spawn(runtime.backgroundExecutor(), store->add(music), asio::use_future).get();

  EXPECT_EQ(recorder->violations, std::vector<std::string>{});
  // Six covers and one embedded picture, each named by three or more tracks.
  EXPECT_EQ(recorder->namedThumbnails, 19);
  // One flush of the data for the whole batch, none for each thumbnail.
  EXPECT_EQ(recorder->fileSystemFlushes, 1);
  EXPECT_EQ(recorder->thumbnailFileFlushes, 0);
  const auto folders =
      asio::co_spawn(runtime.backgroundExecutor(), store->snapshot(), asio::use_future).get();
  std::set<std::string> ids;
  for (const auto& track : folders->at(0).tracks) {
    ASSERT_TRUE(track.artworkID) << track.file.native();
    ids.insert(*track.artworkID);
  }
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_TRUE(ids.contains(brokenID));
  EXPECT_GT(fs::file_size(library / "Artwork" / (brokenID + ".jpg")), 100u);
}

}  // namespace
}  // namespace quillmere::library
