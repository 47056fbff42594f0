/*
 * Turns a Range header value and a file size into the inclusive span of bytes to send, or a
 * refusal. The text after "bytes=" is split at its dash and both sides go through the strict
 * number parser, so malformed or overflowing numbers end as unsatisfiable.
 */
#include "server/ByteRange.hpp"

#include "server/HeaderText.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::server {

std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, since unsigned arithmetic wraps silently: the new value fits
    // exactly when the old one is at most (max - digit) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

ByteRange ByteRange::decide(std::optional<std::string_view> value, std::uint64_t size) {
  const ByteRange unsatisfiable{Kind::unsatisfiable, 0, 0};
  if (!value) return {Kind::whole, 0, size ? size - 1 : 0};
  if (size == 0 || !startsWithIgnoringCase(*value, "bytes=")) return unsatisfiable;
  const std::string_view bounds = value->substr(6);
  const std::size_t dash = bounds.find('-');
  // Exactly one "-": lists ("0-1,5-6") and extra dashes are refused.
  if (dash == std::string_view::npos || bounds.find('-', dash + 1) != std::string_view::npos)
    return unsatisfiable;
  const std::string_view firstText = bounds.substr(0, dash);
  const std::string_view lastText = bounds.substr(dash + 1);

  if (!firstText.empty()) {
    const auto first = parseUnsignedDecimal(firstText);
    if (!first || *first >= size) return unsatisfiable;
    if (lastText.empty()) return {Kind::partial, *first, size - 1};
    const auto last = parseUnsignedDecimal(lastText);
    if (!last || *last < *first) return unsatisfiable;
    // An end past the file is clamped: for size 1000, "900-2000" gives 900 to 999.
    return {Kind::partial, *first, std::min(*last, size - 1)};
  }
  if (lastText.empty()) return unsatisfiable;
  const auto suffix = parseUnsignedDecimal(lastText);
  if (!suffix || *suffix == 0) return unsatisfiable;
  // The suffix form counts from the end: for size 1000, "-200" gives 800 to 999 and "-5000" the
  // whole file as 0 to 999.
  return {Kind::partial, size - std::min(*suffix, size), size - 1};
}

}  // namespace quillmere::server
