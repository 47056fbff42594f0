#pragma once

// Threads: any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace quillmere::spotify {

// No list is paged past this offset: an answer that keeps offering more pages
// is a fault of the answer, not a reason to go on asking.
inline constexpr std::int64_t highestOffset = 100000;

// The offset that Spotify's "next" link asks for: the first query item named
// "offset", as a whole number. Nothing when `next` is no text, has no query,
// or its first "offset" has no whole number.
std::optional<std::int64_t> offsetInNextLink(const nlohmann::json& next);

}  // namespace quillmere::spotify
