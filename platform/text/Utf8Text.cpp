#include "platform/text/Utf8Text.hpp"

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

const std::string& Utf8Text::str() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

}  // namespace quillmere::platform
