#pragma once

#include "corvane/wire/CastMessage.hpp"

#include <cstdint>
#include <string>

namespace corvane {

// Reads protocol-buffer primitives from a private copy of the input. Every read
// throws CastError::malformedMessage and advances past what it consumed.
class ByteReader {
 public:
  explicit ByteReader(ByteView input) : bytes_(input.begin(), input.end()) {}

  bool isAtEnd() const { return position_ >= bytes_.size(); }
  std::uint64_t readVarint();
  ByteView readLengthDelimited();
  std::string readString();
  void skip(std::uint8_t wireType);

 private:
  std::size_t remaining() const { return isAtEnd() ? 0 : bytes_.size() - position_; }

  Bytes bytes_;
  std::size_t position_ = 0;
};

}  // namespace corvane
