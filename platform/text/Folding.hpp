#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform {

// Every operation here takes UTF-8; malformed sequences are read as U+FFFD, and
// every result is valid UTF-8.

struct FoldOptions {
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
  // Full-width and half-width compatibility forms become their ordinary forms.
  bool widthInsensitive = false;
};

// Locale-independent folding: letters to their case-folded (lower-case) form,
// combining marks removed after canonical decomposition, width variants mapped.
// The result is in composed (NFC) form.
std::string fold(std::string_view text, FoldOptions options);

// Full Unicode casing in the root locale, so the result never depends on the
// user's language (no Turkish dotless i surprises).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Letters compared without their case, canonically equivalent forms equal.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Equality and order of Unicode scalar values after canonical normalization;
// case-sensitive and independent of the locale.
bool canonicallyEqual(std::string_view a, std::string_view b);
int compareCanonical(std::string_view a, std::string_view b);

}  // namespace quillmere::platform
