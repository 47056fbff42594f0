#pragma once

#include <filesystem>

#include "library/ArtworkThumbnails.hpp"
#include "library/TrackFileReader.hpp"

namespace quillmere::library {

// Reads one audio file through the platform's asset metadata: one pass over
// the file gives the tag reader its items, the duration, and the embedded
// picture for the artwork step. Stateless apart from the artwork folder, so one
// reader may serve scans on several threads.
class AssetTrackFileReader : public TrackFileReader {
 public:
  explicit AssetTrackFileReader(std::filesystem::path artworkDirectory);

  TrackFileContents read(const std::filesystem::path& file, const std::filesystem::path& directory,
                         const std::optional<std::filesystem::path>& cover,
                         std::optional<std::chrono::system_clock::time_point> coverModified,
                         CoverArtworkCache& coverCache, ArtworkBatch& artwork) const override;

 private:
  ArtworkThumbnails thumbnails_;
};

}  // namespace quillmere::library
