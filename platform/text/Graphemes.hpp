#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::platform {

// The first `count` user-perceived characters (extended grapheme clusters) of
// UTF-8 text, so a cut never splits an accent from its letter or a flag in two.
// Malformed input is read as U+FFFD.
std::string prefixCharacters(std::string_view text, std::size_t count);

}  // namespace quillmere::platform
