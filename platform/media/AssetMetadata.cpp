#include "platform/media/AssetMetadata.hpp"

#include <fcntl.h>

#include <cmath>

#include "platform/media/MetadataReaders.hpp"

namespace quillmere::platform {

namespace detail {

int openMediaFile(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace detail

AssetMetadata loadAssetMetadata(const std::filesystem::path& file) {
  auto metadata = detail::readWithTagLib(file);
  if (!metadata) return detail::readWithFfmpeg(file).value_or(AssetMetadata{});
  if (!metadata->duration || !std::isfinite(*metadata->duration) || *metadata->duration <= 0) {
    // Some streams (raw FLAC without STREAMINFO totals, odd MP3s) give TagLib no
    // length; the demuxer can still estimate one.
    if (auto demuxed = detail::readWithFfmpeg(file); demuxed && demuxed->duration) {
      metadata->duration = demuxed->duration;
    }
  }
  return *metadata;
}

std::vector<const MetadataItem*> metadataItems(const std::vector<MetadataItem>& items, std::string_view identifier) {
  std::vector<const MetadataItem*> found;
  for (const auto& item : items) {
    if (item.identifier && *item.identifier == identifier) found.push_back(&item);
  }
  return found;
}

}  // namespace quillmere::platform
