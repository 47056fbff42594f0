#pragma once

#include <string_view>

namespace corvane {

// Whether a text can stand as a URL in a media record. Receivers fetch what they
// are given, so the test is only that there is something to fetch: the text is
// not empty and holds no control characters.
bool isAcceptableURLText(std::string_view text);

}  // namespace corvane
