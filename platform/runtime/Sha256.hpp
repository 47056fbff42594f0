#pragma once

// Threads: sha256Hex and lowerHex from any thread; one Sha256 object is used by one
// thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// Incremental SHA-256 for data that arrives in pieces (files hashed in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(ByteView bytes);
  std::array<std::uint8_t, 32> finish();
  // 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256Hex(ByteView bytes);
inline std::string sha256Hex(std::string_view text) { return sha256Hex(asBytes(text)); }

std::string lowerHex(ByteView bytes);

}  // namespace quillmere::platform
