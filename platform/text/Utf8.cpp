/*
 * Validates UTF-8 and repairs malformed text, copying valid input directly instead of converting
 * it through UTF-16.
 */
#include "platform/text/Utf8.hpp"

#include <unicode/utf8.h>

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
    UChar32 c;
    // Advances i past the sequence and makes c negative if it is malformed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace quillmere::platform
