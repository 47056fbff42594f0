#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform {

// File names and tag bytes are not guaranteed to be UTF-8. Text shown or sent on
// is decoded with U+FFFD in place of each malformed sequence, so decoding never
// fails and the result is always valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

}  // namespace quillmere::platform
