/*
 * Backs the decoding templates with shared lookup and error helpers, so that a failure names the
 * expected kind, the kind found and the keys leading to it.
 */
#include "corvane/wire/JSONCoding.hpp"

namespace corvane {

namespace {
const char* kindName(const JSONValue& json) {
  switch (json.kind()) {
    case JSONValue::Kind::null: return "null";
    case JSONValue::Kind::boolean: return "a boolean";
    case JSONValue::Kind::number: return "a number";
    case JSONValue::Kind::string: return "a string";
    case JSONValue::Kind::array: return "an array";
    case JSONValue::Kind::object: return "an object";
  }
  // Reached only if the kind is none of the enumerators.
  return "a value";
}
}  // namespace

void throwTypeMismatch(const char* expected, const JSONValue& found) {
  std::string text = "Expected ";
  text += expected;
  text += " but found ";
  text += kindName(found);
  throw JSONDecodingError(text);
}

}  // namespace corvane

namespace corvane {

const JSONValue::Object& requireObject(const JSONValue& json) {
  if (const auto* object = json.objectValue()) return *object;
  throwTypeMismatch("an object", json);
}

namespace detail {

// Treats an explicit null like a missing key. The result points into the object and is valid only
// while that member exists.
const JSONValue* presentMember(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.isNull()) return nullptr;
  return &found->second;
}

// Runs once per nested record on the way out, so the outermost key comes first, as in "a": "b":
// Expected a string but found a number.
void rethrowForKey(std::string_view key, const JSONDecodingError& error) {
  throw JSONDecodingError("\"" + std::string(key) + "\": " + error.what());
}

}  // namespace detail
}  // namespace corvane
