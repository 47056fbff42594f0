#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmere::server {

// What a file answer sends, decided from the request's Range value alone. Only
// single ranges are served; anything else is unsatisfiable rather than ignored,
// so a client never gets bytes it did not ask for.
struct ByteRange {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive; meaningless for an empty whole file

  std::uint64_t length() const { return kind == Kind::unsatisfiable ? 0 : last - first + 1; }

  // `value` is the trimmed Range header value, absent when the request has none.
  static ByteRange decide(std::optional<std::string_view> value, std::uint64_t size);
};

// An unsigned decimal integer: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text);

}  // namespace quillmere::server
