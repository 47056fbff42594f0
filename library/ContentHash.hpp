#pragma once

#include <string>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::library {

// SHA-256 as 64 lower-case hexadecimal digits: track ids (of the UTF-8 path
// bytes) and artwork ids (of a picture's bytes or a cover's key text).
std::string hash(platform::ByteView bytes);

}  // namespace quillmere::library
