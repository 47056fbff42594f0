#include <gtest/gtest.h>

#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <sstream>

#include "library/LibraryCatalog.hpp"
#include "library/LibraryError.hpp"
#include "library/MusicLibrary.hpp"
#include "library/VolumePath.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "library/tests/TagFixtures.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using testing::CountingReader;
using testing::readText;
using testing::TempFolder;
using testing::touchLater;
using testing::writeText;

// Inode and modification time: an atomic rewrite always changes the inode.
std::pair<ino_t, std::int64_t> identity(const fs::path& file) {
  struct stat info {};
  // Two missing files compare equal, so a comparison means something only if the file existed at
  // the first call.
  if (::stat(file.c_str(), &info) != 0) return {0, 0};
  // Nanoseconds, so that two writes within the same second can still differ: 2 s and 5 ns become
  // 2000000005.
  return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

class MusicLibraryTest : public ::testing::Test {
 protected:
  // Creates the music folder alone; the library's own folders are left for open() to make.
  void SetUp() override { fs::create_directories(music_); }

  std::shared_ptr<MusicLibrary> open() {
    MusicLibrary::Options options;
    // Every time the library asks for a reader, reader_ is replaced, so its count starts again at
    // zero after a reopen. Before the first open() the pointer is null.
    options.readerFor = [this](const fs::path& artwork) {
      reader_ = std::make_shared<CountingReader>(artwork);
      return reader_;
    };
    return MusicLibrary::open(libraryDir_, runtime_, options);
  }

  // Blocks the test thread until the coroutine ends. get() rethrows what the coroutine threw,
  // which is what lets EXPECT_THROW and the catch blocks see a LibraryError.
  template <typename T>
  T await(asio::awaitable<T> work) {
    return asio::co_spawn(runtime_.backgroundExecutor(), std::move(work), asio::use_future).get();
  }

  // Overwrites a file already at the target, and creates the folders on the way.
  fs::path add(const std::string& fixture, const fs::path& to) {
    auto target = music_ / to;
    fs::create_directories(target.parent_path());
    fs::copy_file(testing::tagFixtures() / fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // Decodes the file on disk each time, independent of what an open library holds in memory.
  LibraryCatalog saved() { return decodeCatalog(readText(catalogFile_)); }

  platform::Runtime runtime_{2, 2};
  // Has to be declared before the paths below, which are built from it in order of declaration.
  TempFolder root_{"music-library"};
  fs::path music_ = root_.path() / "Music";
  fs::path libraryDir_ = root_.path() / "data" / "app";
  fs::path catalogFile_ = libraryDir_ / "Library.json";
  std::shared_ptr<CountingReader> reader_;
};

TEST_F(MusicLibraryTest, NewLibraryWritesNothingUntilTheFirstSave) {
  auto library = open();
  EXPECT_TRUE(fs::is_directory(libraryDir_ / "Artwork"));
  EXPECT_EQ(library->artworkDirectory(), fs::canonical(libraryDir_ / "Artwork"));
  EXPECT_FALSE(fs::exists(catalogFile_));
  EXPECT_TRUE((*await(library->snapshot())).empty());
  EXPECT_FALSE(await(library->needsDuplicateIndex()));
  EXPECT_FALSE(await(library->rescan(platform::Uuid::random())));
  EXPECT_FALSE(fs::exists(catalogFile_));
}

TEST_F(MusicLibraryTest, AddRescanAndRemove) {
  add("id3v23.mp3", "a.mp3");
  add("untagged.mp3", "b.mp3");
  auto library = open();
  await(library->add(music_));
  auto folders = (*await(library->snapshot()));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].tracks.size(), 2u);
  EXPECT_EQ(folders[0].metadataVersion, 1);
  EXPECT_TRUE(folders[0].volumePath);
  EXPECT_TRUE(folders[0].bookmark);
  EXPECT_EQ(reader_->opened, 2);

  // Unchanged: nothing opened, false, and the catalog is not rewritten.
  const auto before = identity(catalogFile_);
  EXPECT_FALSE(await(library->rescan(folders[0].id)));
  EXPECT_EQ(reader_->opened, 2);
  EXPECT_EQ(identity(catalogFile_), before);

  // The same folder through a symbolic link is the same folder.
  fs::create_directory_symlink(music_, root_.path() / "link");
  await(library->add(root_.path() / "link"));
  ASSERT_EQ((*await(library->snapshot())).size(), 1u);
  EXPECT_EQ((*await(library->snapshot()))[0].id, folders[0].id);

  fs::create_directories(root_.path() / "Second");
  fs::copy_file(testing::tagFixtures() / "untagged.mp3", root_.path() / "Second/c.mp3");
  await(library->add(root_.path() / "Second"));
  folders = (*await(library->snapshot()));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].directory, root_.path() / "Second");

  add("untagged.mp3", "new.mp3");
  EXPECT_TRUE(await(library->rescan(folders[0].id)));
  EXPECT_EQ((*await(library->snapshot()))[0].tracks.size(), 3u);

  // Removing an unknown id rewrites the same folders without an error.
  await(library->remove(platform::Uuid::random()));
  EXPECT_EQ(saved().folders.size(), 2u);
  await(library->remove(folders[0].id));
  EXPECT_EQ(saved().folders.size(), 1u);
  EXPECT_EQ((*await(library->snapshot())).size(), 1u);

  // A new store reads what the old one saved.
  auto reopened = open();
  ASSERT_EQ((*await(reopened->snapshot())).size(), 1u);
  EXPECT_FALSE(await(reopened->rescan(folders[1].id)));
  EXPECT_EQ(reader_->opened, 0);
}

TEST_F(MusicLibraryTest, StaleFolderIsReadAgainAndGetsItsVersion) {
  add("untagged.mp3", "a.mp3");
  {
    // The inner scope lets go of this library before the catalog is edited, and the next open()
    // then loads the edited file.
    auto library = open();
    await(library->add(music_));
  }
  // An older program wrote neither a metadata version nor a volume.
  auto catalog = saved();
  catalog.folders[0].metadataVersion.reset();
  catalog.folders[0].volumePath.reset();
  catalog.folders[0].bookmark.reset();
  platform::Bytes bytes;
  writeText(catalogFile_, encodeCatalog(catalog));

  auto library = open();
  EXPECT_EQ(await(library->foldersNeedingMetadataUpdate()), std::vector<platform::Uuid>{catalog.folders[0].id});
  // False because the tracks came out the same, although the file was read again and the folder's
  // entry was saved anew.
  EXPECT_FALSE(await(library->rescan(catalog.folders[0].id)));
  EXPECT_EQ(reader_->opened, 1);
  EXPECT_EQ(saved().folders[0].metadataVersion, 1);
  EXPECT_TRUE(saved().folders[0].volumePath);
  EXPECT_TRUE(await(library->foldersNeedingMetadataUpdate()).empty());
}

TEST_F(MusicLibraryTest, MovedFolderIsFoundThroughItsBookmark) {
  add("untagged.mp3", "Album/a.mp3");
  auto library = open();
  await(library->add(music_ / "Album"));
  const auto before = (*await(library->snapshot()))[0];
  fs::rename(music_ / "Album", music_ / "Album (2019)");
  EXPECT_TRUE(await(library->rescan(before.id)));
  const auto after = (*await(library->snapshot()))[0];
  EXPECT_EQ(after.directory, music_ / "Album (2019)");
  ASSERT_EQ(after.tracks.size(), 1u);
  EXPECT_EQ(after.tracks[0].id, before.tracks[0].id);
  EXPECT_EQ(after.tracks[0].file, music_ / "Album (2019)/a.mp3");
}

TEST_F(MusicLibraryTest, VanishedFolderFailsAndKeepsItsTracks) {
  add("untagged.mp3", "Album/a.mp3");
  auto library = open();
  await(library->add(music_ / "Album"));
  const auto id = (*await(library->snapshot()))[0].id;
  const auto before = identity(catalogFile_);
  fs::remove_all(music_ / "Album");
  try {
    await(library->rescan(id));
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::noSuchFile);
  }
  EXPECT_EQ((*await(library->snapshot()))[0].tracks.size(), 1u);
  EXPECT_EQ(identity(catalogFile_), before);
  // A file where the folder was is no folder either.
  writeText(music_ / "Album", "x");
  EXPECT_THROW(await(library->rescan(id)), LibraryError);
}

TEST_F(MusicLibraryTest, VolumeGuardKeepsTracksOfAnUnmountedVolume) {
  // The folder was last seen on a volume mounted at .../usb; now an empty
  // folder of that path sits on the volume that held the mount point.
  const auto usb = music_ / "usb";
  fs::create_directories(usb / "Music");
  const std::string here = volumePath(usb / "Music");
  LibraryFolder folder;
  folder.id = platform::Uuid::random();
  folder.directory = usb / "Music";
  folder.tracks.resize(1);
  folder.tracks[0] = {std::string(64, 'a'), usb / "Music/a.mp3", "T", "A", "B", {}, {}, {}, {}};
  folder.metadataVersion = 1;
  folder.volumePath = usb.string();
  fs::create_directories(libraryDir_);
  writeText(catalogFile_, encodeCatalog(LibraryCatalog{{folder}, std::nullopt}));
  auto library = open();
  try {
    await(library->rescan(folder.id));
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::noSuchFile);
  }
  EXPECT_EQ((*await(library->snapshot()))[0].tracks.size(), 1u);
  // The same folder recorded on the root file system is never stopped.
  EXPECT_FALSE(volumeIsMissing(std::string("/"), usb / "Music", here));
  EXPECT_TRUE(volumeIsMissing(std::nullopt, "/media/disk/Music", "/"));
  EXPECT_FALSE(volumeIsMissing(std::nullopt, "/home/me/Music", "/"));
  EXPECT_FALSE(volumeIsMissing(usb.string(), usb / "Music", usb.string()));
}

TEST_F(MusicLibraryTest, DuplicateIndexIsBuiltSavedAndPruned) {
  auto a = add("untagged.mp3", "A/a.mp3");
  add("untagged.mp3", "A/b.mp3");
  add("id3v23.mp3", "A/c.mp3");
  auto library = open();
  await(library->add(music_ / "A"));
  EXPECT_TRUE(await(library->needsDuplicateIndex()));
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  await(library->refreshDuplicateIndex([&](std::int64_t done, std::int64_t total) -> asio::awaitable<void> {
    reports.emplace_back(done, total);
    co_return;
  }));
  EXPECT_EQ(reports.front(), (std::pair<std::int64_t, std::int64_t>{0, 6}));
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::int64_t>{6, 6}));
  EXPECT_FALSE(await(library->needsDuplicateIndex()));
  const auto tracks = (*await(library->snapshot()))[0].tracks;
  std::map<std::string, std::string> idOf;
  for (const auto& track : tracks) idOf[track.file.filename().string()] = track.id;
  ASSERT_TRUE(saved().exactDuplicates);
  // Library order is the folder's sorted order; b sorts after a.
  EXPECT_EQ(*saved().exactDuplicates, (DuplicateMap{{idOf["b.mp3"], idOf["a.mp3"]}}));
  auto merged = await(library->cachedDuplicates(tracks));
  EXPECT_EQ(merged.at(idOf["b.mp3"]), idOf["a.mp3"]);

  // Unchanged rescan keeps the pair; a change to the kept track drops it.
  EXPECT_FALSE(await(library->rescan((*await(library->snapshot()))[0].id)));
  EXPECT_EQ(saved().exactDuplicates->size(), 1u);
  touchLater(a);
  EXPECT_TRUE(await(library->rescan((*await(library->snapshot()))[0].id)));
  EXPECT_TRUE(saved().exactDuplicates->empty());
}

TEST_F(MusicLibraryTest, EmptyLibraryIndexIsSavedPresentAndEmpty) {
  auto library = open();
  await(library->refreshDuplicateIndex());
  // An empty index differs from an absent one: present means the library has been compared, even
  // if there was nothing to compare.
  ASSERT_TRUE(saved().exactDuplicates);
  EXPECT_TRUE(saved().exactDuplicates->empty());
}

TEST_F(MusicLibraryTest, FailedSaveKeepsTheEarlierState) {
  add("untagged.mp3", "a.mp3");
  auto library = open();
  await(library->add(music_));
  const std::string before = readText(catalogFile_);
  // A folder where the catalog should go makes the final rename fail.
  fs::remove(catalogFile_);
  fs::create_directories(catalogFile_ / "blocker");
  add("untagged.mp3", "b.mp3");
  EXPECT_THROW(await(library->rescan((*await(library->snapshot()))[0].id)), LibraryError);
  EXPECT_EQ((*await(library->snapshot()))[0].tracks.size(), 1u);
  EXPECT_THROW(await(library->remove((*await(library->snapshot()))[0].id)), LibraryError);
  EXPECT_EQ((*await(library->snapshot())).size(), 1u);
  fs::remove_all(catalogFile_);
  writeText(catalogFile_, before);
}

TEST_F(MusicLibraryTest, UnreadableCatalogIsKeptAndReported) {
  fs::create_directories(libraryDir_);
  writeText(catalogFile_, "{\"folders\": [oops");
  try {
    open();
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::unreadableCatalog);
  }
  // The damaged file must stay byte for byte, so that opening never costs the user what is left in
  // it.
  EXPECT_EQ(readText(catalogFile_), "{\"folders\": [oops");
  // A directory in place of the catalog is a read error, not an empty library.
  fs::remove(catalogFile_);
  fs::create_directories(catalogFile_);
  try {
    open();
    FAIL();
  } catch (const LibraryError& error) {
    EXPECT_EQ(error.code(), LibraryError::Code::fileSystem);
  }
  // A file where the artwork folder should be.
  fs::remove_all(catalogFile_);
  writeText(libraryDir_ / "Artwork.tmp", "");
  fs::remove_all(libraryDir_ / "Artwork");
  writeText(libraryDir_ / "Artwork", "not a folder");
  // No catalog is left at this point, so the file named Artwork is what makes open() fail.
  EXPECT_THROW(open(), LibraryError);
}

}  // namespace
}  // namespace quillmere::library
