#include "platform/text/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "platform/text/Unicode.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::platform {

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  const icu::UnicodeString unicode = detail::toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without ICU's break data each code point counts: never fewer than there are.
  if (U_FAILURE(status) || !breaks) return static_cast<std::size_t>(unicode.countChar32());
  breaks->setText(unicode);
  std::size_t count = 0;
  breaks->first();
  while (breaks->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  const std::string valid = decodeUtf8Lossy(text);
  if (count == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* utext = utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
  if (U_FAILURE(status) || !characters) {
    if (utext) utext_close(utext);
    return valid;
  }
  characters->setText(utext, status);
  std::int32_t end = 0;
  for (std::size_t taken = 0; taken < count; ++taken) {
    const std::int32_t next = characters->next();
    if (next == icu::BreakIterator::DONE) {
      end = static_cast<std::int32_t>(valid.size());
      break;
    }
    end = next;
  }
  utext_close(utext);
  // Offsets of a UTF-8 UText are byte offsets.
  return valid.substr(0, static_cast<std::size_t>(end));
}

}  // namespace quillmere::platform
