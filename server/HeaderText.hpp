#pragma once

#include <string>
#include <string_view>

#include "platform/text/Utf8.hpp"

namespace quillmere::server {

// Text rules shared by every reader of a request head (the page server and the
// Cast file shares), so both read a head exactly alike.

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart), so decoding never fails.
using platform::decodeUtf8Lossy;

// Removes leading and trailing tabs and Unicode space separators (category Zs),
// but not line breaks. The input must be valid UTF-8.
std::string_view trimSpaceSeparators(std::string_view text);

// Whether `text` begins with `lowerPrefix` when its ASCII letters are lower-cased.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix);

}  // namespace quillmere::server
