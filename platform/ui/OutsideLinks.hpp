#pragma once

#include <string>

namespace quillmere::platform {

// Hands a URL to the user's desktop: web pages open in the default browser,
// mailto: in the mail program, other schemes in the program registered for
// them. Failures are not observed: the desktop reports them itself.
void openOutside(const std::string& url);

// Whether some installed program takes URLs of `scheme` (for example "spotify").
bool hasHandlerForScheme(const std::string& scheme);

}  // namespace quillmere::platform
