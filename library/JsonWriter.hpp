#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::library {

// The pieces of JSON text that the catalog and the page's snapshot are
// written from, straight from the records: for 100,000 tracks a JSON tree
// built first would double the time and the memory.
struct JsonStyle {
  // "/" as "\/" (the catalog's own form).
  bool escapeSlash = false;
  // Every character outside ASCII as a \u escape: the page's text stays 8-bit,
  // which WebKit carries without widening it to UTF-16.
  bool asciiOnly = false;
};

inline constexpr JsonStyle catalogJson{true, false};
inline constexpr JsonStyle pageJson{false, true};

// A JSON string of `text`: the quotation mark, the backslash and controls
// escaped, and bytes that are not UTF-8 written as U+FFFD, so writing never
// fails on a strange byte.
void appendJsonString(std::string& out, std::string_view text, JsonStyle style);
// The shortest text that reads back as the same double; whole numbers without
// a fraction. `value` must be finite.
void appendJsonNumber(std::string& out, double value);
void appendJsonInteger(std::string& out, std::int64_t value);
// A member's name and colon, with the comma before it unless it is the first.
void appendJsonKey(std::string& out, std::string_view key, bool& first);

}  // namespace quillmere::library
