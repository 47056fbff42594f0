#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "library/ExactDuplicateIndex.hpp"
#include "library/LibraryFolder.hpp"
#include "library/MusicScanner.hpp"
#include "library/TrackFileReader.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::library {

// The one owner of the library's state: its folders with their tracks, the
// exact-duplicate index, "Library.json" and the "Artwork" folder.
//
// An actor: every operation hops onto the store's strand first, so operations
// run one at a time. A scan and the file work of a duplicate rebuild run on the
// worker pool, and progress callbacks are awaited from there; other operations
// may run on the strand meanwhile, and the scan and the rebuild read the
// store's state again after their wait. State changes only through a save that
// wrote the file first, so memory and disk never disagree.
class MusicLibrary : public std::enable_shared_from_this<MusicLibrary> {
 public:
  struct Options {
    // Makes the reader of audio files for the store's artwork folder; required.
    std::function<std::shared_ptr<const TrackFileReader>(const std::filesystem::path& artworkDirectory)> readerFor;
    std::shared_ptr<platform::Clock> clock;         // the boot clock when absent
    ScanSettings scanSettings;
    // How saves and thumbnails reach the disk; the system's when absent.
    std::shared_ptr<const platform::FileFlush> flush;
    std::chrono::nanoseconds duplicateReportInterval = std::chrono::milliseconds(500);
  };

  // Creates `directory`/Artwork (and the directory) and reads
  // `directory`/Library.json when it exists, after removing the temporaries
  // that saves killed mid-way left in both folders. Throws LibraryError when the
  // folder cannot be made or the catalog cannot be read; an unreadable catalog
  // is left exactly as it is.
  static std::shared_ptr<MusicLibrary> open(const std::filesystem::path& directory, platform::Runtime& runtime,
                                            Options options);
  static std::shared_ptr<MusicLibrary> open(const std::filesystem::path& directory,
                                            platform::BackgroundStrand strand,
                                            asio::thread_pool::executor_type workers, Options options);

  // Constant; safe to read from any thread.
  const std::filesystem::path& artworkDirectory() const { return artworkDirectory_; }

  // The folders as saved, without a copy.
  asio::awaitable<FolderList> snapshot();
  // Folders read by older rules, to be scanned again from scratch.
  asio::awaitable<std::vector<platform::Uuid>> foldersNeedingMetadataUpdate();

  // Scans the folder (symbolic links resolved) into the library: a folder
  // already there is rescanned under its id, a new one is appended.
  asio::awaitable<void> add(std::filesystem::path location, ScanProgress progress = {});
  // False for an unknown id; else whether the folder's tracks changed. A
  // folder that moved is found through its bookmark.
  asio::awaitable<bool> rescan(platform::Uuid id, ScanProgress progress = {});
  // Drops every folder with the id (an unknown id rewrites the same catalog).
  asio::awaitable<void> remove(platform::Uuid id);

  // True when the index was never built and some folder has a track.
  asio::awaitable<bool> needsDuplicateIndex();
  // Rebuilds the exact-duplicate index and saves it; fails only when saving does.
  asio::awaitable<void> refreshDuplicateIndex(DuplicateProgress progress = {});
  // Same-recording duplicates of `tracks` (distinct, library order) merged
  // with the exact index: duplicate id to the id shown in its place.
  asio::awaitable<DuplicateMap> cachedDuplicates(std::vector<LibraryTrack> tracks);

  MusicLibrary(const MusicLibrary&) = delete;
  MusicLibrary& operator=(const MusicLibrary&) = delete;

 private:
  MusicLibrary(std::filesystem::path catalog, std::filesystem::path artworkDirectory, LibraryCatalog contents,
               platform::BackgroundStrand strand, asio::thread_pool::executor_type workers, Options options);

  asio::awaitable<FolderList> snapshotOnStrand();
  asio::awaitable<std::vector<platform::Uuid>> foldersNeedingMetadataUpdateOnStrand();
  asio::awaitable<bool> needsDuplicateIndexOnStrand();
  asio::awaitable<DuplicateMap> exactDuplicatesOnStrand();
  asio::awaitable<void> removeOnStrand(platform::Uuid id);
  asio::awaitable<void> addOnStrand(std::filesystem::path location, ScanProgress progress);
  asio::awaitable<bool> rescanOnStrand(platform::Uuid id, ScanProgress progress);
  asio::awaitable<bool> scan(std::filesystem::path location, platform::Uuid id, ScanProgress progress);
  asio::awaitable<void> refreshDuplicateIndexOnStrand(DuplicateProgress progress);
  void save(std::vector<LibraryFolder> folders, std::optional<DuplicateMap> exactDuplicates);

  const std::filesystem::path catalog_;
  const std::filesystem::path artworkDirectory_;
  FolderList folders_;
  std::optional<DuplicateMap> exactDuplicates_;
  platform::BackgroundStrand strand_;
  asio::thread_pool::executor_type workers_;
  Options options_;
  std::shared_ptr<const TrackFileReader> reader_;
};

}  // namespace quillmere::library
