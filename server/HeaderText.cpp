/*
 * Trims and compares header text in place: the trimmed result is a view into the caller's string
 * and must not outlive it. Trimming decodes one UTF-8 sequence at a time, first from the front and
 * then from the back, and stops at the first code point that is neither a tab nor a space
 * separator.
 */
#include "server/HeaderText.hpp"

#include <cstdint>

namespace quillmere::server {
namespace {

// The code point of the well-formed sequence at `i` of length `n`.
char32_t codePoint(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    // The bytes C2 A0 give 0x02 << 6 | 0x20, which is 0xA0, the no-break space.
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

bool isSpaceSeparatorOrTab(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Relies on valid UTF-8: a continuation byte would be taken for the lead of a two-byte sequence.
std::size_t sequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string_view trimSpaceSeparators(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = sequenceLength(static_cast<std::uint8_t>(text[begin]));
    if (begin + n > text.size() || !isSpaceSeparatorOrTab(codePoint(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte, three bytes for a final E3 80 80
    // (U+3000).
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = end - start;
    if (sequenceLength(static_cast<std::uint8_t>(text[start])) != n ||
        !isSpaceSeparatorOrTab(codePoint(text, start, n)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The prefix is compared as it stands, so a capital letter in it never matches.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

}  // namespace quillmere::server
