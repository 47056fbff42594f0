#pragma once

#include "corvane/wire/CastMessage.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "corvane/wire/JSONCoding.hpp"
#include "corvane/wire/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// One message from the receiver, with its string payload already parsed when it is
// JSON. A payload that is not JSON is kept (json absent) and simply matches nothing.
struct InboundMessage {
  CastMessage raw;
  std::optional<JSONValue> json;

  // Parses a string payload; never fails.
  static InboundMessage from(CastMessage message);

  CastNamespace namespace_() const { return CastNamespace(raw.namespace_); }
  const std::string& sourceID() const { return raw.sourceID; }
  const std::string& destinationID() const { return raw.destinationID; }
  // The "type" member when it is a string.
  std::optional<std::string> type() const;
  // The "requestId" member when it is a whole number.
  std::optional<std::int64_t> requestID() const;
  // A member of the JSON object payload.
  const JSONValue* member(std::string_view key) const { return json ? (*json)[key] : nullptr; }

  // Decodes the raw text again as T. Throws CastError::unexpectedResponse for a
  // binary payload and JSONDecodingError when the text does not fit.
  template <class T>
  T decode() const {
    const auto* text = raw.payload.text();
    if (!text) throwNoStringPayload();
    return decodeJSONText<T>(*text);
  }

  friend bool operator==(const InboundMessage&, const InboundMessage&) = default;
  std::size_t hashValue() const { return hashFields(raw, json); }

 private:
  [[noreturn]] static void throwNoStringPayload();
};

}  // namespace corvane
