/*
 * Trims text and splits it into words by Unicode character class. Each public function first
 * decodes its input to valid UTF-8, then visits the code points with forEachCodePoint. The byte
 * ranges reported there cut substrings from the decoded copy, not from the caller's text.
 */
#include "platform/text/CharacterClasses.hpp"

#include <unicode/uchar.h>

#include "platform/text/Unicode.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::platform {
namespace {

bool isSeparator(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isWhitespaceOrControl(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return isSeparator(c) || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isWhitespaceOrNewline(char32_t c) {
  return isSeparator(c) || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// One pass finds the start of the first kept character and the end of the last. For " A  B " these
// are 1 and 5, giving "A  B". When nothing is kept, first stays at the size and last at 0, so the
// result is empty.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate&& trim) {
  const auto valid = decodeUtf8Lossy(text);
  std::size_t first = valid.size();
  std::size_t last = 0;
  detail::forEachCodePoint(valid, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (trim(c)) return;
    first = std::min(first, begin);
    last = end;
  });
  return first < last ? valid.substr(first, last - first) : std::string();
}

}  // namespace

std::string trimWhitespaceAndControls(std::string_view text) { return trimmed(text, isWhitespaceOrControl); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimmed(text, isWhitespaceOrNewline); }

bool containsLetter(std::string_view text) {
  bool found = false;
  detail::forEachCodePoint(decodeUtf8Lossy(text), [&](char32_t c, std::size_t, std::size_t) {
    found = found || u_isUAlphabetic(static_cast<UChar32>(c));
  });
  return found;
}

std::vector<std::string> alphanumericWords(std::string_view text) {
  const auto valid = decodeUtf8Lossy(text);
  std::vector<std::string> words;
  std::string word;
  detail::forEachCodePoint(valid, [&](char32_t c, std::size_t begin, std::size_t end) {
    // Marks count as word characters, so a decomposed accent does not split its word.
    if (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) {
      word.append(valid, begin, end - begin);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no specified contents, so it is emptied before reuse.
      word.clear();
    }
  });
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace quillmere::platform
