#pragma once

// Threads: any thread.

#include <cstddef>
#include <string>

#include "platform/runtime/Base64.hpp"
#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// A proof key for an authorization-code sign-in: the verifier is `randomBytes`
// secure random bytes in base64url; the challenge is the SHA-256 of the
// verifier's text in base64url (method "S256").
struct ProofKey {
  std::string verifier;
  std::string challenge;
};
ProofKey makeProofKey(std::size_t randomBytes);

// An unguessable "state" value: secure random bytes in base64url.
std::string makeSignInState(std::size_t randomBytes);

}  // namespace quillmere::platform
