#include "platform/text/Utf8Text.hpp"

#include <algorithm>

#include "platform/text/Utf8.hpp"

namespace quillmere::platform {

Utf8Text Utf8Text::from(std::string text) {
  if (!isValidUtf8(text)) text = decodeUtf8Lossy(text);
  if (text.find('\0') != std::string::npos) {
    std::string clean;
    clean.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\0') {
        clean += "\xEF\xBF\xBD";
      } else {
        clean.push_back(c);
      }
    }
    text = std::move(clean);
  }
  return Utf8Text(std::make_shared<const std::string>(std::move(text)));
}

Utf8Text Utf8Text::piece(std::size_t at, std::size_t maxLength) const {
  const std::string& text = str();
  if (at >= text.size()) return Utf8Text(std::make_shared<const std::string>());
  std::size_t length = std::min(maxLength, text.size() - at);
  // Never between the bytes of one character (continuation bytes are 10xxxxxx).
  while (length > 0 && at + length < text.size() &&
         (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
    --length;
  }
  if (length == 0) {
    // Shorter than one character: the character itself.
    length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
      ++length;
  }
  return Utf8Text(std::make_shared<const std::string>(text, at, length));
}

const std::string& Utf8Text::str() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

}  // namespace quillmere::platform
