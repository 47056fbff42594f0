#include "tidal/TidalIds.hpp"

#include "platform/runtime/Bytes.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::tidal {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool isCatalogId(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool isPlaylistId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? text[at] != '-' : platform::hexDigitValue(text[at]) < 0) return false;
  }
  return true;
}

bool isClientId(std::string_view text) {
  if (text.size() < 8 || text.size() > 128) return false;
  for (char c : text) {
    if (!isDigit(c) && !isLetter(c) && c != '_' && c != '-') return false;
  }
  return true;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : platform::decodeUtf8Lossy(text)) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace quillmere::tidal
