#include "platform/text/Utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "platform/text/Unicode.hpp"

namespace quillmere::platform {

std::string decodeUtf8Lossy(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return detail::toUtf8(detail::toUnicode(bytes));
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    // Runs of ASCII, the bulk of most texts, eight bytes at a time.
    while (i + 8 <= length) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & 0x8080808080808080u) break;
      i += 8;
    }
    if (i == length) break;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  auto i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(bytes.size()), c);
  if (c < 0) return {};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - at};
}

}  // namespace quillmere::platform
