#pragma once

#include <memory>

#include "library/MusicLibrary.hpp"
#include "library/bridge/LibraryStore.hpp"

namespace quillmere::library {

// The run's MusicLibrary behind the bridge's store interface.
class MusicLibraryStore final : public LibraryStore {
 public:
  explicit MusicLibraryStore(std::shared_ptr<MusicLibrary> library) : library_(std::move(library)) {}

  const std::filesystem::path& artworkDirectory() const override { return library_->artworkDirectory(); }
  asio::awaitable<FolderList> snapshot() override { return library_->snapshot(); }
  asio::awaitable<std::vector<platform::Uuid>> foldersNeedingMetadataUpdate() override {
    return library_->foldersNeedingMetadataUpdate();
  }
  asio::awaitable<void> add(std::filesystem::path location, ScanProgress progress) override {
    return library_->add(std::move(location), std::move(progress));
  }
  asio::awaitable<bool> rescan(platform::Uuid id, ScanProgress progress) override {
    return library_->rescan(id, std::move(progress));
  }
  asio::awaitable<void> remove(platform::Uuid id) override { return library_->remove(id); }
  asio::awaitable<bool> needsDuplicateIndex() override { return library_->needsDuplicateIndex(); }
  asio::awaitable<void> refreshDuplicateIndex(DuplicateProgress progress) override {
    return library_->refreshDuplicateIndex(std::move(progress));
  }
  asio::awaitable<DuplicateMap> cachedDuplicates(std::vector<LibraryTrack> tracks) override {
    return library_->cachedDuplicates(std::move(tracks));
  }

 private:
  // Shared ownership keeps the library alive for as long as this adapter exists, but a returned
  // awaitable does not hold the adapter.
  std::shared_ptr<MusicLibrary> library_;
};

}  // namespace quillmere::library
