#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::library {

// The one cleaning rule for every text taken from a tag, an Ogg comment or a
// folder or file name: trimmed of white space and control characters, and
// nothing when empty or a placeholder ("unknown", "unknown artist", "unknown
// album", "unknown title", in any letter case). Bytes that are not UTF-8 are
// read with U+FFFD in their place.
std::optional<std::string> tagValue(std::string_view text);

// A folder that holds music rather than naming an artist or album ("music",
// "audio", "downloads", "albums", "artists", "tracks", "various", any case).
// Not trimmed.
bool isCollectionFolder(std::string_view name);

// "CD1", "cd 2", "Disc-03", "DISK_4", "disc.5": a folder per disc of an album.
bool isDiscFolder(std::string_view name);

struct NamePair {
  std::string first;
  std::string second;
  friend bool operator==(const NamePair&, const NamePair&) = default;
};

// "Artist - Title" split at the first " - "; the first part must hold a letter,
// so "1999 - Song" is no pair.
std::optional<NamePair> namePair(std::string_view text);

// The file's name without its extension and without a leading track number
// ("01. ", "7.", "123 - " before a letter); not trimmed. Decoded with U+FFFD
// where the name is not UTF-8.
std::string fileTitle(const std::filesystem::path& file);

struct FolderTags {
  std::optional<std::string> artist;
  std::optional<std::string> album;
  friend bool operator==(const FolderTags&, const FolderTags&) = default;
};

// Artist and album read from the names of the folders between the library
// folder `directory` and `file`, given the artist (or album artist) and album
// the tags already hold.
FolderTags folderTags(const std::filesystem::path& file, const std::filesystem::path& directory,
                      const std::optional<std::string>& artist, const std::optional<std::string>& album);

}  // namespace quillmere::library
