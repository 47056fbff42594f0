/*
 * Fills byte buffers from OpenSSL's generator and throws when it fails.
 */
#include "platform/runtime/SecureRandom.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace quillmere::platform {

void fillSecureRandom(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    // RAND_bytes takes an int length, so a span above INT_MAX bytes is filled in several calls; an
    // empty one makes none.
    auto piece = buffer.size() > INT_MAX ? static_cast<std::size_t>(INT_MAX) : buffer.size();
    if (RAND_bytes(buffer.data(), static_cast<int>(piece)) != 1)
      throw std::runtime_error("Secure random bytes are not available.");
    buffer = buffer.subspan(piece);
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes bytes(count);
  fillSecureRandom(bytes);
  return bytes;
}

}  // namespace quillmere::platform
