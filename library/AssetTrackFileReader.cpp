#include "library/AssetTrackFileReader.hpp"

#include "library/LibraryTags.hpp"
#include "platform/media/AssetMetadata.hpp"

namespace quillmere::library {

AssetTrackFileReader::AssetTrackFileReader(std::filesystem::path artworkDirectory)
    : thumbnails_(std::move(artworkDirectory)) {}

TrackFileContents AssetTrackFileReader::read(
    const std::filesystem::path& file, const std::filesystem::path& directory,
    const std::optional<std::filesystem::path>& cover,
    std::optional<std::chrono::system_clock::time_point> coverModified, CoverArtworkCache& coverCache,
    ArtworkBatch& artwork) const {
  // A file no reader understands gives empty metadata, which the tag rules
  // turn into names from the folders and the file.
  const auto asset = platform::loadAssetMetadata(file);
  TrackFileContents contents;
  contents.tags = libraryTags(asset, file, directory, asset.common);
  contents.duration = asset.duration;
  contents.artworkID = thumbnails_.artworkID(asset.common, cover, coverModified, coverCache, artwork);
  return contents;
}

}  // namespace quillmere::library
