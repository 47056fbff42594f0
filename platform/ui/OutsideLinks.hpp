#pragma once

#include <optional>
#include <string>

namespace quillmere::platform {

// Hands a URL to the user's desktop: web pages open in the default browser,
// mailto: in the mail program, other schemes in the program registered for
// them. False when no program took it; the desktop reports its own failures.
bool openOutside(const std::string& url);

// Whether some installed program takes URLs of `scheme` (for example "spotify").
bool hasHandlerForScheme(const std::string& scheme);

// The desktop file id ("app.quillmere.player.desktop") of the program that
// takes URLs of `scheme`, if one does.
std::optional<std::string> handlerForScheme(const std::string& scheme);

}  // namespace quillmere::platform
