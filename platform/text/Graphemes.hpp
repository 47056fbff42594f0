#pragma once

// Threads: any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::platform {

// User-perceived characters (extended grapheme clusters): "é" written as e and
// a combining accent, or a flag of two regional indicators, is one. Malformed
// UTF-8 is read as U+FFFD.

// How many there are.
std::size_t graphemeCount(std::string_view text);

// The first `count` of them, so a cut never splits an accent from its letter
// or a flag in two.
std::string prefixCharacters(std::string_view text, std::size_t count);

}  // namespace quillmere::platform
