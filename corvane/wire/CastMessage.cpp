/*
 * Turns a CastMessage into protocol-buffer bytes and back. Writing appends the fields in number
 * order through small helpers that share one output buffer. Reading accepts the fields in whatever
 * order they come, gathers them in locals, and builds the message only after the loop has found
 * the required ones. In both directions the payload type says which of the two payload fields
 * carries the content.
 */
#include "corvane/wire/CastMessage.hpp"

#include "corvane/wire/ByteReader.hpp"
#include "corvane/wire/CastError.hpp"

namespace corvane {

namespace {

// Field keys: field number * 8 + wire type (0 varint, 2 length-delimited).
constexpr std::uint8_t protocolVersionKey = 0x08;
constexpr std::uint8_t sourceIDKey = 0x12;
constexpr std::uint8_t destinationIDKey = 0x1A;
constexpr std::uint8_t namespaceKey = 0x22;
constexpr std::uint8_t payloadTypeKey = 0x28;
constexpr std::uint8_t payloadUtf8Key = 0x32;
constexpr std::uint8_t payloadBinaryKey = 0x3A;

// Emits seven bits per byte, lowest first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void writeVarint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The key goes out as one raw byte, which works only below 0x80; a field number above 15 would
// need its key written by writeVarint.
void writeField(Bytes& out, std::uint8_t key, const std::uint8_t* data, std::size_t size) {
  out.push_back(key);
  writeVarint(out, size);
  out.insert(out.end(), data, data + size);
}

void writeText(Bytes& out, std::uint8_t key, const std::string& text) {
  writeField(out, key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

Bytes CastMessage::serialized() const {
  Bytes out;
  const std::size_t payloadSize = payload.isString() ? payload.text()->size() : payload.bytes()->size();
  // The extra 64 bytes cover six keys, the type byte, and five varints (the version and four
  // lengths) of at most 10 bytes each, so the buffer need not grow.
  out.reserve(sourceID.size() + destinationID.size() + namespace_.size() + payloadSize + 64);
  out.push_back(protocolVersionKey);
  writeVarint(out, protocolVersion < 0 ? 0 : static_cast<std::uint64_t>(protocolVersion));
  writeText(out, sourceIDKey, sourceID);
  writeText(out, destinationIDKey, destinationID);
  writeText(out, namespaceKey, namespace_);
  out.push_back(payloadTypeKey);
  if (const auto* text = payload.text()) {
    out.push_back(0);
    writeText(out, payloadUtf8Key, *text);
  } else {
    const Bytes& bytes = *payload.bytes();
    out.push_back(1);
    writeField(out, payloadBinaryKey, bytes.data(), bytes.size());
  }
  return out;
}

CastMessage CastMessage::fromSerialized(ByteView body) {
  ByteReader reader(body);
  // Optionals tell a field that never came from one sent as zero or empty. The payload buffers
  // have no such mark, so a missing payload reads as empty.
  std::optional<std::uint64_t> version, payloadType;
  std::optional<std::string> source, destination, space;
  std::string utf8;
  Bytes binary;

  while (!reader.isAtEnd()) {
    const std::uint64_t key = reader.readVarint();
    // For example key 0x32 is 50: field 50 >> 3 = 6, wire type 50 & 7 = 2.
    const std::uint64_t field = key >> 3;
    const auto wireType = static_cast<std::uint8_t>(key & 0x07);
    switch (wireType) {
      case 0:
        if (field == 1) {
          version = reader.readVarint();
        } else if (field == 5) {
          payloadType = reader.readVarint();
        } else {
          reader.skip(wireType);
        }
        break;
      case 2:
        if (field == 2) {
          source = reader.readString();
        } else if (field == 3) {
          destination = reader.readString();
        } else if (field == 4) {
          space = reader.readString();
        } else if (field == 6) {
          utf8 = reader.readString();
        } else if (field == 7) {
          const ByteView bytes = reader.readLengthDelimited();
          binary.assign(bytes.begin(), bytes.end());
        } else {
          reader.skip(wireType);
        }
        break;
      // No field used here has these wire types. A known field number sent with an unexpected type
      // is skipped like an unknown one, and a required field then counts as missing.
      case 1:
      case 5:
        reader.skip(wireType);
        break;
      default:
        throw CastError::malformedMessage("Unsupported wire type " + std::to_string(wireType));
    }
  }

  if (!version || !source || !destination || !space || !payloadType) {
    throw CastError::malformedMessage("Missing required CastMessage field");
  }
  CastMessage message;
  message.protocolVersion = static_cast<std::int64_t>(*version);
  message.sourceID = std::move(*source);
  message.destinationID = std::move(*destination);
  message.namespace_ = std::move(*space);
  // The declared type alone decides; content that arrived in the other payload field is dropped.
  if (*payloadType == 0) {
    message.payload = Payload::string(std::move(utf8));
  } else if (*payloadType == 1) {
    message.payload = Payload::binary(std::move(binary));
  } else {
    throw CastError::malformedMessage("Unknown payload type " + std::to_string(*payloadType));
  }
  return message;
}

}  // namespace corvane
