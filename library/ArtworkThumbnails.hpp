#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "library/ArtworkBatch.hpp"
#include "platform/media/AssetMetadata.hpp"
#include "platform/runtime/Bytes.hpp"

namespace quillmere::library {

// The picture a thumbnail is made from: embedded bytes, or an image file.
using ImageSource = std::variant<platform::Bytes, std::filesystem::path>;

// Per scan: cover file path (raw bytes) to the artwork id made for it, or the
// empty text when no thumbnail could be had for it.
using CoverArtworkCache = std::unordered_map<std::string, std::string>;

// Seconds since 1970 as the shortest text that reads back as the same double,
// always with a fraction ("1.25", "5.0"); "0.0" when absent.
std::string decimalSecondsText(std::optional<double> seconds);

// The double nearest to a time's exact seconds since 1970.
double secondsSince1970(std::chrono::system_clock::time_point time);

// The cover's path bytes immediately followed by decimalSecondsText of its
// modification date: the source of a cover's artwork id.
std::string coverKeyText(const std::filesystem::path& cover,
                         std::optional<std::chrono::system_clock::time_point> modified);

// Writes and finds the JPEG thumbnails of the library's "Artwork" folder, each
// named by its artwork id and ".jpg".
class ArtworkThumbnails {
 public:
  explicit ArtworkThumbnails(std::filesystem::path artworkDirectory);

  const std::filesystem::path& artworkDirectory() const { return artworkDirectory_; }

  // `id` when it has a thumbnail afterwards: a whole one already in the folder
  // (or in the batch) is used as it is; otherwise one is made from `source` and
  // handed to the scan's batch, which writes it before the scan returns (and
  // takes the id from its tracks again should that fail). Nothing when the
  // source does not decode.
  std::optional<std::string> thumbnail(const ImageSource& source, const std::string& id,
                                       ArtworkBatch& batch) const;

  // The artwork id for one file: its first embedded picture (common artwork
  // item) when that makes a thumbnail, else the folder's cover, made at most
  // once per scan through `cache`.
  std::optional<std::string> artworkID(const std::vector<platform::MetadataItem>& common,
                                       const std::optional<std::filesystem::path>& cover,
                                       std::optional<std::chrono::system_clock::time_point> coverModified,
                                       CoverArtworkCache& cache, ArtworkBatch& batch) const;

 private:
  std::filesystem::path artworkDirectory_;
};

}  // namespace quillmere::library
