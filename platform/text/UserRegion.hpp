#pragma once

// Threads: any thread; the environment is read on every call.

#include <optional>
#include <string>

namespace quillmere::platform {

// The region of the user's formats (LC_ALL, else LC_MONETARY, else LANG), as
// an upper-case ISO 3166 code such as "GB"; none for a locale without one
// ("de", and C and POSIX, which name no country of the user's).
std::optional<std::string> userRegionCode();

}  // namespace quillmere::platform
