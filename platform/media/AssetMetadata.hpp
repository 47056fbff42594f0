#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// One tag item of an audio file. Identifiers are "<key space>/<key>":
//   "common/..." format-independent keys (the constants below),
//   "id3/TPE2"        ID3v2 frames (MP3, AIFF, WAV, and ADTS AAC),
//   "itsk/aART"       iTunes atoms of MP4 files (0xA9 written "%A9": "itsk/%A9nam"),
//   "vorb/ALBUMARTIST" Xiph comments (FLAC, Ogg Vorbis, Opus, FLAC in Ogg),
//   "caaf/info-album%20artist" keys of a CAF information chunk (spaces as %20).
// A field holding several values gives one item per value, in order.
struct MetadataItem {
  std::optional<std::string> identifier;
  std::optional<std::string> stringValue;
  // Only artwork items carry data: the embedded picture's encoded bytes.
  std::optional<Bytes> dataValue;
};

inline constexpr std::string_view commonIdentifierTitle = "common/title";
inline constexpr std::string_view commonIdentifierArtist = "common/artist";
inline constexpr std::string_view commonIdentifierAlbumName = "common/albumName";
inline constexpr std::string_view commonIdentifierArtwork = "common/artwork";

struct AssetMetadata {
  // The format's main title, artist, album and pictures under the common keys.
  std::vector<MetadataItem> common;
  // Every text item of every tag format in the file, in file order.
  std::vector<MetadataItem> metadata;
  // Seconds as the container reports them; the caller decides what counts
  // (0, infinite and NaN are passed on unchanged).
  std::optional<double> duration;
  // False when no reader could open the file; everything above is then empty.
  bool opened = false;
  // True when `metadata` holds every field of the file's own Ogg comment
  // header (Vorbis, Opus or FLAC in Ogg), so reading that header again can add
  // nothing.
  bool oggCommentsRead = false;
};

// Reads tags, pictures and duration in one pass: TagLib for the formats it
// knows, FFmpeg's demuxers for the rest (AAC, CAF, WebM) and for a duration
// TagLib cannot give. Never fails; a file no reader understands gives an empty
// result. The file itself is opened without following a symbolic link, and
// FFmpeg is never allowed to open another file or URL on a file's behalf.
AssetMetadata loadAssetMetadata(const std::filesystem::path& file);

// The items whose identifier is exactly `identifier`, in order.
std::vector<const MetadataItem*> metadataItems(const std::vector<MetadataItem>& items, std::string_view identifier);

}  // namespace quillmere::platform
