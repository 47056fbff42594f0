#pragma once

#include "corvane/wire/Hashing.hpp"
#include "platform/runtime/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

using Bytes = quillmere::platform::Bytes;
using ByteView = quillmere::platform::ByteView;

// One Cast v2 message as it travels inside a frame (a protocol-buffer record).
struct CastMessage {
  // Either a UTF-8 text (in practice one JSON document) or raw bytes; the two
  // kinds never compare equal, even with the same bytes.
  class Payload {
   public:
    static Payload string(std::string text) { return Payload(std::move(text)); }
    static Payload binary(Bytes bytes) { return Payload(std::move(bytes)); }

    bool isString() const { return value_.index() == 0; }
    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }

    friend bool operator==(const Payload&, const Payload&) = default;
    std::size_t hashValue() const {
      return isString() ? hashFields(0, *text()) : hashFields(1, *bytes());
    }

   private:
    explicit Payload(std::string text) : value_(std::move(text)) {}
    explicit Payload(Bytes bytes) : value_(std::move(bytes)) {}
    std::variant<std::string, Bytes> value_;
  };

  std::int64_t protocolVersion = 0;
  std::string sourceID;
  std::string destinationID;
  std::string namespace_;
  Payload payload = Payload::string({});

  // Never fails; a negative protocol version is written as 0.
  Bytes serialized() const;
  // Throws CastError::malformedMessage naming the first defect met.
  static CastMessage fromSerialized(ByteView body);

  std::optional<std::string> stringPayload() const {
    if (const auto* text = payload.text()) return *text;
    return std::nullopt;
  }

  friend bool operator==(const CastMessage&, const CastMessage&) = default;
  std::size_t hashValue() const {
    return hashFields(protocolVersion, sourceID, destinationID, namespace_, payload);
  }
};

}  // namespace corvane
