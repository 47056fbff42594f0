#pragma once

// Threads: any thread.

#include <string>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// Standard Base64 ("+", "/") with "=" padding, on one line.
std::string base64Encode(ByteView bytes);

// Base64 with the URL alphabet ("-", "_") and no padding.
std::string base64UrlEncode(ByteView bytes);

}  // namespace quillmere::platform
