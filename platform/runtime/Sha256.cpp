/*
 * Wraps an OpenSSL digest context for hashing in pieces, with helpers that hash one view and turn
 * bytes into hex text. The context is set up in the constructor, fed by update() and closed by
 * finish().
 */
#include "platform/runtime/Sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quillmere::platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // If this throws, the already built state_ member is destroyed and frees the context; freeing a
  // null one does nothing.
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available.");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // Finalising ends the digest: the context takes no more update() calls after it.
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}

std::string Sha256::finishHex() {
  auto digest = finish();
  return lowerHex(digest);
}

std::string sha256Hex(ByteView bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

std::string lowerHex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

}  // namespace quillmere::platform
