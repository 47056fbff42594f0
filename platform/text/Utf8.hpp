#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::platform {

// File names and tag bytes are not guaranteed to be UTF-8. Text shown or sent on
// is decoded with U+FFFD in place of each malformed sequence, so decoding never
// fails and the result is always valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The well-formed UTF-8 sequence that starts at byte `at`: its code point and
// its length in bytes, or a length of 0 when the bytes there are malformed
// (overlong, a surrogate, cut short, a stray continuation byte).
struct Utf8Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at);

}  // namespace quillmere::platform
