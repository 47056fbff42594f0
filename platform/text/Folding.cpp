/*
 * Folds, cases and compares text by converting UTF-8 to ICU's UTF-16 strings, changing it there
 * and converting back. Casing and case-insensitive equality skip that trip when their input is
 * pure ASCII. Comparisons bring both sides to the same normal form first, so a precomposed letter
 * equals its decomposed spelling.
 */
#include "platform/text/Folding.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "platform/text/Unicode.hpp"

namespace quillmere::platform {
namespace {

// ICU owns this shared instance, so nothing here frees it.
const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFDInstance(status);
}

const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFCInstance(status);
}

const icu::Normalizer2& nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFKDInstance(status);
}

icu::UnicodeString normalized(const icu::Normalizer2& form, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  auto out = form.normalize(text, status);
  return U_SUCCESS(status) ? out : text;
}

// Only characters whose decomposition is tagged wide or narrow are mapped, so full-width A becomes
// A while other compatibility forms, such as superscript two, stay as they are.
icu::UnicodeString widthFolded(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
      out += normalized(nfkd(), icu::UnicodeString(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Needs decomposed input: a precomposed é is one letter and would pass whole, while e followed by
// U+0301 loses the mark. Spacing marks are kept.
icu::UnicodeString withoutNonspacingMarks(const icu::UnicodeString& decomposed) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) != U_NON_SPACING_MARK) out += c;
  }
  return out;
}

// Case folding can leave text unnormalized (and vice versa), so equality of
// folded forms needs decomposition on both sides of the fold.
icu::UnicodeString caseFoldedDecomposed(std::string_view text) {
  auto s = normalized(nfd(), detail::toUnicode(text));
  s.foldCase(U_FOLD_CASE_DEFAULT);
  return normalized(nfd(), s);
}

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Tag values and names are mostly ASCII, where the full Unicode rules reduce to
// these, without a round trip through UTF-16.
bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

// Width goes first because its mapping can produce marks: the half-width voiced sound mark U+FF9E
// becomes U+3099, which the diacritic step then removes. Composition comes last, since the earlier
// steps may leave decomposed text.
std::string fold(std::string_view text, FoldOptions options) {
  auto s = detail::toUnicode(text);
  if (options.widthInsensitive) s = widthFolded(s);
  if (options.diacriticInsensitive) s = withoutNonspacingMarks(normalized(nfd(), s));
  if (options.caseInsensitive) s.foldCase(U_FOLD_CASE_DEFAULT);
  return detail::toUtf8(normalized(nfc(), s));
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (auto& c : out) c = asciiLower(c);
    return out;
  }
  auto s = detail::toUnicode(text);
  s.toLower(icu::Locale::getRoot());
  return detail::toUtf8(s);
}

std::string uppercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (auto& c : out) c = asciiUpper(c);
    return out;
  }
  auto s = detail::toUnicode(text);
  s.toUpper(icu::Locale::getRoot());
  return detail::toUtf8(s);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  // Both sides must be ASCII, because a mixed pair can still be equal: the Kelvin sign U+212A
  // matches k.
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
  }
  return caseFoldedDecomposed(a) == caseFoldedDecomposed(b);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return compareCanonical(a, b) == 0; }

int compareCanonical(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order.
  const auto x = detail::toUtf8(normalized(nfd(), detail::toUnicode(a)));
  const auto y = detail::toUtf8(normalized(nfd(), detail::toUnicode(b)));
  // Bytes compare as unsigned, so a lead byte such as 0xC3 sorts after ASCII. "B" (0x42) against
  // "a" (0x61) gives -1.
  return sign(x.compare(y));
}

}  // namespace quillmere::platform
