#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/AssetMetadata.hpp"

namespace quillmere::library {

// A track's descriptive texts. Title, artist and album are always present
// ("Unknown artist" and "Unknown album" when no source gives one); the album
// artist comes only from tags.
struct LibraryTags {
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::string> albumArtist;
  friend bool operator==(const LibraryTags&, const LibraryTags&) = default;
};

inline constexpr std::string_view unknownArtist = "Unknown artist";
inline constexpr std::string_view unknownAlbum = "Unknown album";

// The tags of one audio file: the common keys of `common`, then format items of
// `asset.metadata`, then (Ogg files only) the file's own Vorbis comments, then
// folder names between `directory` and `file`, then the file name. `file` is
// the file with symbolic links resolved; `common` is what the caller loaded
// (empty when that failed). Never fails.
LibraryTags libraryTags(const platform::AssetMetadata& asset, const std::filesystem::path& file,
                        const std::filesystem::path& directory, const std::vector<platform::MetadataItem>& common);

// The first usable (tagValue) text among items whose identifier is exactly
// `identifier`.
std::optional<std::string> text(std::string_view identifier, const std::vector<platform::MetadataItem>& items);

// The first usable text, identifiers tried in list order and compared without
// regard to letter case.
std::optional<std::string> text(std::span<const std::string_view> identifiers,
                                const std::vector<platform::MetadataItem>& items);

}  // namespace quillmere::library
