/*
 * Turns a raw message into one whose JSON is read once, so that type() and requestID() can look up
 * members without parsing again.
 */
#include "corvane/client/InboundMessage.hpp"

#include "corvane/wire/CastError.hpp"
#include "corvane/wire/JSONReader.hpp"

namespace corvane {

InboundMessage InboundMessage::from(CastMessage message) {
  InboundMessage inbound{std::move(message), std::nullopt};
  // The text is looked up in inbound.raw because message has already been moved from; a binary
  // payload gives null and leaves json absent.
  if (const auto* text = inbound.raw.payload.text()) {
    try {
      inbound.json = JSONReader::read(*text);
    } catch (const std::exception&) {
      // Receivers and their applications may send any text; it is kept, not fatal.
    }
  }
  return inbound;
}

std::optional<std::string> InboundMessage::type() const {
  if (const auto* value = member("type")) return value->stringValue();
  return std::nullopt;
}

std::optional<std::int64_t> InboundMessage::requestID() const {
  if (const auto* value = member("requestId")) return value->intValue();
  return std::nullopt;
}

void InboundMessage::throwNoStringPayload() { throw CastError::unexpectedResponse("Message has no string payload"); }

}  // namespace corvane
