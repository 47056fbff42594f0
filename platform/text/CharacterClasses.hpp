#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

// Removes from both ends every character of the Unicode separator categories
// (Zs, Zl, Zp), the controls (Cc, which holds tab, line feed to carriage return
// and U+0085) and the format characters (Cf, such as a byte-order mark). Tag
// values arrive padded with any of these.
std::string trimWhitespaceAndControls(std::string_view text);

// Removes separators (Z*) and the tab, line-feed..carriage-return and U+0085
// controls from both ends, keeping other controls.
std::string trimWhitespaceAndNewlines(std::string_view text);

// True when some character is alphabetic in Unicode.
bool containsLetter(std::string_view text);

// The runs of letters, marks and digits (categories L, M, N), in order; every
// other character separates, and empty runs are dropped.
std::vector<std::string> alphanumericWords(std::string_view text);

}  // namespace quillmere::platform
