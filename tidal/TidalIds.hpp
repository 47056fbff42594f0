#pragma once

// Threads: pure functions.

#include <cstddef>
#include <string_view>

namespace quillmere::tidal {

// 1 to 20 ASCII digits: a track or album id (an artist's too), the only form
// that may enter a request path.
bool isCatalogId(std::string_view text);
// A UUID text in the 8-4-4-4-12 form, hexadecimal digits of either case: a
// playlist id.
bool isPlaylistId(std::string_view text);
// 8 to 128 ASCII letters, digits, "_" and "-": a developer app's client id.
bool isClientId(std::string_view text);

// The number of characters (code points) of UTF-8 text; a malformed sequence
// counts as one.
std::size_t characterCount(std::string_view text);

}  // namespace quillmere::tidal
