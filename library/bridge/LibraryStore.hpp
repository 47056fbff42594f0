#pragma once

#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "library/ExactDuplicateIndex.hpp"
#include "library/LibraryFolder.hpp"
#include "library/MusicScanner.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::library {

// The store operations the library bridge uses; MusicLibraryStore is the real
// one. Every operation may resume on another thread than it began on only if
// the implementation says so; the real one resumes on the caller's executor.
class LibraryStore {
 public:
  virtual ~LibraryStore() = default;
  virtual const std::filesystem::path& artworkDirectory() const = 0;
  // The folders as saved; a list that is the same object as an earlier one
  // stands for the same saved state.
  virtual asio::awaitable<FolderList> snapshot() = 0;
  virtual asio::awaitable<std::vector<platform::Uuid>> foldersNeedingMetadataUpdate() = 0;
  virtual asio::awaitable<void> add(std::filesystem::path location, ScanProgress progress) = 0;
  virtual asio::awaitable<bool> rescan(platform::Uuid id, ScanProgress progress) = 0;
  virtual asio::awaitable<void> remove(platform::Uuid id) = 0;
  virtual asio::awaitable<bool> needsDuplicateIndex() = 0;
  virtual asio::awaitable<void> refreshDuplicateIndex(DuplicateProgress progress) = 0;
  virtual asio::awaitable<DuplicateMap> cachedDuplicates(std::vector<LibraryTrack> tracks) = 0;
};

}  // namespace quillmere::library
