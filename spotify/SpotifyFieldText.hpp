#pragma once

// Threads: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::spotify {

// A device id longer than this many characters a person sees is none of Spotify's.
inline constexpr std::size_t longestDeviceID = 150;

// A whole number as the page and Spotify write one: an optional "+" or "-",
// then ASCII digits only. Nothing for anything else, or past 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text);

// The text between each `separator`, empty pieces included ("a,,b" gives three).
std::vector<std::string> piecesBetween(std::string_view text, char separator);

}  // namespace quillmere::spotify
