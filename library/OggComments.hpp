#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::library {

// Upper-case field name ("ARTIST", "PERFORMER", "TITLE", "ALBUM", "ALBUMARTIST",
// "ALBUM ARTIST") to its first usable value.
using OggCommentMap = std::map<std::string, std::string>;

// The comments of the first Vorbis, Opus or FLAC-in-Ogg comment packet within
// the first 512 KiB of the file. Never fails: anything unreadable or malformed
// gives the empty map.
OggCommentMap oggComments(const std::filesystem::path& file);

// Parses a Vorbis comment block that starts at `offset` within one packet.
OggCommentMap readComments(platform::ByteView packet, std::size_t offset);

}  // namespace quillmere::library
