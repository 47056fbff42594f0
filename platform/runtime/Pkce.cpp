#include "platform/runtime/Pkce.hpp"

#include <array>

#include "platform/runtime/SecureRandom.hpp"
#include "platform/runtime/Sha256.hpp"

namespace quillmere::platform {

std::string base64UrlEncode(ByteView bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
    for (int shift : {18, 12, 6, 0}) text += alphabet[(group >> shift) & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left == 1) {
    const std::uint32_t group = bytes[at] << 16;
    for (int shift : {18, 12}) text += alphabet[(group >> shift) & 63];
  } else if (left == 2) {
    const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8);
    for (int shift : {18, 12, 6}) text += alphabet[(group >> shift) & 63];
  }
  return text;
}

ProofKey makeProofKey(std::size_t randomBytes) {
  ProofKey key;
  key.verifier = base64UrlEncode(secureRandomBytes(randomBytes));
  Sha256 hash;
  hash.update(asBytes(key.verifier));
  const std::array<std::uint8_t, 32> digest = hash.finish();
  key.challenge = base64UrlEncode(ByteView(digest.data(), digest.size()));
  return key;
}

std::string makeSignInState(std::size_t randomBytes) { return base64UrlEncode(secureRandomBytes(randomBytes)); }

}  // namespace quillmere::platform
