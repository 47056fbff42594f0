#include "platform/runtime/Pkce.hpp"

#include <array>

#include "platform/runtime/SecureRandom.hpp"
#include "platform/runtime/Sha256.hpp"

namespace quillmere::platform {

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
