/*
 * Decodes varints, length-prefixed fields and strings by moving one position through the buffer,
 * and skips fields by their wire type. The larger reads build on readVarint(), and input that
 * breaks a bound ends in a malformedMessage error.
 */
#include "corvane/wire/ByteReader.hpp"

#include "corvane/wire/CastError.hpp"
#include "platform/text/Utf8.hpp"

namespace corvane {

namespace {
// A 64-bit value needs at most ten groups of seven bits.
constexpr int maximumVarintBytes = 10;
}  // namespace

std::uint64_t ByteReader::readVarint() {
  std::uint64_t value = 0;
  for (int index = 0; index < maximumVarintBytes; ++index) {
    if (isAtEnd()) throw CastError::malformedMessage("Truncated varint");
    const std::uint8_t byte = bytes_[position_++];
    if (index == maximumVarintBytes - 1) {
      // Only bit 63 is left to fill; the tenth byte's other bits are dropped.
      value |= static_cast<std::uint64_t>(byte & 0x01) << 63;
      if (byte & 0x80) {
        throw CastError::malformedMessage(isAtEnd() ? "Truncated varint" : "Varint overflow");
      }
      return value;
    }
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    // The lowest seven bits come first, and a clear top bit ends the value: AC 02 gives 44 + (2 <<
    // 7) = 300.
    if (!(byte & 0x80)) return value;
  }
  return value;
}

// The view points into this reader's buffer, so it must not outlive the reader.
ByteView ByteReader::readLengthDelimited() {
  const std::uint64_t length = readVarint();
  // Comparing in 64 bits, before the cast and the addition, keeps a huge length from being cut
  // short or overflowing the position.
  if (length > remaining()) {
    throw CastError::malformedMessage("Length-delimited field exceeds message bounds");
  }
  ByteView field(bytes_.data() + position_, static_cast<std::size_t>(length));
  position_ += static_cast<std::size_t>(length);
  return field;
}

std::string ByteReader::readString() {
  const ByteView field = readLengthDelimited();
  std::string text(reinterpret_cast<const char*>(field.data()), field.size());
  if (!quillmere::platform::isValidUtf8(text)) throw CastError::malformedMessage("Invalid UTF-8 in string field");
  return text;
}

void ByteReader::skip(std::uint8_t wireType) {
  switch (wireType) {
    case 0:
      readVarint();
      return;
    case 1:
    case 5: {
      // Wire type 1 is a 64-bit field and 5 a 32-bit one.
      const std::size_t width = wireType == 1 ? 8 : 4;
      if (remaining() < width) throw CastError::malformedMessage("Truncated fixed field");
      position_ += width;
      return;
    }
    case 2:
      readLengthDelimited();
      return;
    default:
      throw CastError::malformedMessage("Cannot skip wire type " + std::to_string(wireType));
  }
}

}  // namespace corvane
