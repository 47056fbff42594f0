#pragma once

// Threads: constants, for any thread.

#include <string_view>

namespace quillmere::platform {

// The one reverse-DNS name of the program: it names the data and settings
// folders, prefixes the secret-store services and labels our executors.
inline constexpr std::string_view applicationIdentifier = "app.quillmere.player";

// Its first two parts, used as the prefix of executor and queue labels.
inline constexpr std::string_view applicationLabelPrefix = "app.quillmere";

inline constexpr std::string_view applicationName = "Quillmere";

}  // namespace quillmere::platform
