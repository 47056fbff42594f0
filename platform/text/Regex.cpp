/*
 * Compiles a pattern once and runs searches on it through ICU, which works in UTF-16. Each search
 * converts its UTF-8 input, makes a matcher of its own and turns the outcome into a flag, byte
 * offsets or UTF-8 text. A failed compilation throws, while an ICU error during a search counts as
 * no match.
 */
#include "platform/text/Regex.hpp"

#include <unicode/regex.h>

#include "platform/text/Unicode.hpp"

namespace quillmere::platform {

struct Regex::State {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, RegexOptions options) : state_(new State) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  state_->pattern.reset(icu::RegexPattern::compile(detail::toUnicode(pattern), flags, where, status));
  if (U_FAILURE(status) || !state_->pattern) {
    throw RegexError("invalid regular expression: " + std::string(pattern) + " (" + u_errorName(status) + ")");
  }
}

// Defaulted here because destroying the unique_ptr needs State to be complete.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matches(std::string_view text) const {
  // The matcher refers to this string without copying it, so the string must outlive the matcher.
  const auto input = detail::toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  // A matcher holds per-search state, so each call gets its own and the
  // compiled pattern stays shareable.
  std::unique_ptr<icu::RegexMatcher> matcher(state_->pattern->matcher(input, status));
  return U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
}

// With an emoji of two UTF-16 units and four bytes before "ab", the pattern b is found at units 3
// to 4, which become bytes 5 to 6.
std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
  const auto input = detail::toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(state_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  const auto begin = matcher->start(status);
  const auto end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  // Offsets in UTF-16 units become byte offsets through the UTF-8 length of
  // the text before them.
  return Match{detail::toUtf8(input.tempSubString(0, begin)).size(), detail::toUtf8(input.tempSubString(0, end)).size()};
}

std::string Regex::removingFirstMatch(std::string_view text) const {
  const auto input = detail::toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(state_->pattern->matcher(input, status));
  // Without a match the original bytes come back, malformed ones included; after a removal the
  // rest has been through decoding.
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::string(text);
  const auto begin = matcher->start(status);
  const auto end = matcher->end(status);
  if (U_FAILURE(status)) return std::string(text);
  return detail::toUtf8(input.tempSubString(0, begin)) + detail::toUtf8(input.tempSubString(end));
}

}  // namespace quillmere::platform
