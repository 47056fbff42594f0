#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "library/ArtworkThumbnails.hpp"
#include "library/LibraryTags.hpp"

namespace quillmere::library {

// What the scanner learns from opening one audio file.
struct TrackFileContents {
  LibraryTags tags;
  std::optional<double> duration;  // as the file reports it; the scanner decides what counts
  std::optional<std::string> artworkID;
};

// Opens and reads one audio file for the scanner: tags, duration and artwork.
// The scanner calls it only for files it cannot take over from the last scan,
// so an unchanged rescan calls it never. Called on the scan's reader threads,
// several files at once, with the cover cache of the file's folder and the
// scan's thumbnail batch. Must not fail: an unreadable file gives placeholders.
class TrackFileReader {
 public:
  virtual ~TrackFileReader() = default;
  virtual TrackFileContents read(const std::filesystem::path& file, const std::filesystem::path& directory,
                                 const std::optional<std::filesystem::path>& cover,
                                 std::optional<std::chrono::system_clock::time_point> coverModified,
                                 CoverArtworkCache& coverCache, ArtworkBatch& artwork) const = 0;
};

}  // namespace quillmere::library
