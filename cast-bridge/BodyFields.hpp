#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::cast {

// A message body as the bridge takes it: every value a string.
using BodyFields = std::map<std::string, std::string>;

// The value of `key`, when present.
std::optional<std::string> fieldOf(const BodyFields& body, const std::string& key);

// The whole text as a decimal floating-point number (an optional sign, the
// forms "inf" and "nan" included: callers check finiteness); nothing when any
// character is left over.
std::optional<double> parseNumber(std::string_view text);
// The whole text as a decimal 64-bit integer with an optional sign.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace quillmere::cast
