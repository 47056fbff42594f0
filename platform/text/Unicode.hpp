#pragma once

// ICU glue shared by this folder's sources; not part of the public interface.
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace quillmere::platform::detail {

inline icu::UnicodeString toUnicode(std::string_view text) {
  // fromUTF8 replaces every malformed sequence with U+FFFD.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Calls visit(codePoint) for each code point of valid UTF-8 text, with the byte
// range it occupies.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    visit(c, i, i + length);
    i += length;
  }
}

}  // namespace quillmere::platform::detail
