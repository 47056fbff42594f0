#pragma once

// Threads: any thread (OpenSSL's generator is thread-safe).

#include <cstddef>
#include <span>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// Fills the buffer from the operating system's cryptographic generator; throws
// std::runtime_error when it cannot (a program without randomness must not go on).
void fillSecureRandom(std::span<std::uint8_t> buffer);
Bytes secureRandomBytes(std::size_t count);

}  // namespace quillmere::platform
