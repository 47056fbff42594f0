#pragma once

// Threads: pure functions, for any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// Standard Base64 (RFC 4648: "+", "/" and "=" padding), on one line.
std::string base64Encode(ByteView bytes);

// Base64 with the URL alphabet ("-", "_") and no padding, as sign-ins and
// tokens use it.
std::string base64UrlEncode(ByteView bytes);

// Standard Base64 in its one canonical form: a length that is a multiple of 4,
// no white space or other characters, padding only at the end, and unused
// bits of the last group zero. Nothing for any other text.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace quillmere::platform
