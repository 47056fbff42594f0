#pragma once

// Threads: a plain value, for any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// A random (version 4) UUID. Its text is 36 characters: 8-4-4-4-12 hexadecimal
// digits. Ids sent to the page use upper case; ids inside paths lower case.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random();
  // Accepts either case; nothing for any other text.
  static std::optional<Uuid> parse(std::string_view text);

  std::string upperText() const;
  std::string lowerText() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace quillmere::platform
