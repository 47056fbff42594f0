/*
 * Hashes a byte view with SHA-256 and returns hexadecimal text.
 */
#include "library/ContentHash.hpp"

#include "platform/runtime/Sha256.hpp"

namespace quillmere::library {

std::string hash(platform::ByteView bytes) { return platform::sha256Hex(bytes); }

}  // namespace quillmere::library
