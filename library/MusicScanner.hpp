#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/LibraryTrack.hpp"
#include "library/TrackFileReader.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/store/FileFlush.hpp"

namespace quillmere::library {

// (folder name, files done, total or nothing while counting); awaited at every
// report, so a slow page slows the scan instead of piling reports up.
using ScanProgress =
    std::function<asio::awaitable<void>(std::string folder, std::int64_t completed, std::optional<std::int64_t> total)>;

struct ScanSettings {
  // Progress reports between the first two and the last come at least this far apart.
  std::chrono::nanoseconds reportInterval = std::chrono::milliseconds(600);
  // Threads that read files ahead of the scan, folder by folder; 0 reads each
  // file in the scan itself, when it is reached.
  unsigned readers = defaultReaders();
  static unsigned defaultReaders();
};

// Turns one music folder into its track list. Holds no state between scans.
class MusicScanner {
 public:
  // `flush` makes the thumbnails durable (the system's when absent).
  MusicScanner(std::filesystem::path artworkDirectory, std::shared_ptr<const TrackFileReader> reader,
               std::shared_ptr<platform::Clock> clock, ScanSettings settings = {},
               std::shared_ptr<const platform::FileFlush> flush = nullptr);

  const std::filesystem::path& artworkDirectory() const { return artworkDirectory_; }

  struct FoundFile {
    FilePath path;
    std::int64_t size = 0;
    std::chrono::system_clock::time_point modified;
  };
  struct CatalogFiles {
    std::vector<FoundFile> audioFiles;  // in walk order
    // Folder (canonical path) to its best-ranked cover image.
    std::unordered_map<std::string, FilePath> covers;
  };

  // Walks `directory` (canonical) without following symbolic links and without
  // entering hidden folders. Throws LibraryError: noPermission when the folder
  // cannot be opened, the system error of a sub-folder that cannot be listed
  // or of an entry that cannot be looked at.
  static CatalogFiles catalogFiles(const std::filesystem::path& directory);

  // The folder's complete new track list in final order. Tracks whose file,
  // size, date and folder cover are unchanged are taken over without opening
  // the file; a folder that moved from `previousDirectory` keeps its ids.
  // Every thumbnail that a read track names is on disk when this returns.
  // Throws LibraryError when the walk or a file's properties fail.
  asio::awaitable<std::vector<LibraryTrack>> scan(std::filesystem::path directory,
                                                  std::vector<LibraryTrack> previousTracks,
                                                  std::optional<std::filesystem::path> previousDirectory,
                                                  ScanProgress progress) const;

  // Artist, then album (locale order, digits by value), then file name, then
  // the plain path. Stable.
  static void sort(std::vector<LibraryTrack>& tracks);
  static bool comesBefore(const LibraryTrack& a, const LibraryTrack& b);

 private:
  std::filesystem::path artworkDirectory_;
  std::shared_ptr<const TrackFileReader> reader_;
  std::shared_ptr<platform::Clock> clock_;
  ScanSettings settings_;
  std::shared_ptr<const platform::FileFlush> flush_;
};

}  // namespace quillmere::library
