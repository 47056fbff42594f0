#pragma once

#include "corvane/wire/JSONError.hpp"
#include "corvane/wire/JSONReader.hpp"
#include "corvane/wire/JSONValue.hpp"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// How a type becomes a JSON tree and back. Records provide `toJSON()` and a static
// `fromJSON(const JSONValue&)`; the leaf types are specialised below. Encoding
// fails (JSONEncodingError) only for non-finite numbers; decoding fails
// (JSONDecodingError) when the tree does not fit.
template <class T>
struct JSONCoding {
  static JSONValue encode(const T& value) { return value.toJSON(); }
  static T decode(const JSONValue& json) { return T::fromJSON(json); }
};

template <class T>
JSONValue encodeJSON(const T& value) {
  return JSONCoding<T>::encode(value);
}

template <class T>
T decodeJSON(const JSONValue& json) {
  return JSONCoding<T>::decode(json);
}

// Reads the text, then the record; both failures are JSONDecodingErrors.
template <class T>
T decodeJSONText(std::string_view text) {
  return decodeJSON<T>(JSONReader::read(text));
}

[[noreturn]] void throwTypeMismatch(const char* expected, const JSONValue& found);

template <>
struct JSONCoding<JSONValue> {
  static JSONValue encode(const JSONValue& value) { return value; }
  static JSONValue decode(const JSONValue& json) { return json; }
};

template <>
struct JSONCoding<std::string> {
  static JSONValue encode(const std::string& value) { return value; }
  static std::string decode(const JSONValue& json) {
    if (const auto* text = json.stringPointer()) return *text;
    throwTypeMismatch("a string", json);
  }
};

template <>
struct JSONCoding<bool> {
  static JSONValue encode(bool value) { return value; }
  static bool decode(const JSONValue& json) {
    if (const auto flag = json.boolValue()) return *flag;
    throwTypeMismatch("a boolean", json);
  }
};

template <>
struct JSONCoding<double> {
  static JSONValue encode(double value) {
    if (!std::isfinite(value)) throw JSONEncodingError("Cannot encode a non-finite number");
    return value;
  }
  static double decode(const JSONValue& json) {
    if (const auto number = json.doubleValue()) return *number;
    throwTypeMismatch("a number", json);
  }
};

template <>
struct JSONCoding<std::int64_t> {
  static JSONValue encode(std::int64_t value) { return value; }
  static std::int64_t decode(const JSONValue& json) {
    if (const auto number = json.intValue()) return *number;
    throwTypeMismatch("an integer", json);
  }
};

template <class T>
struct JSONCoding<std::vector<T>> {
  static JSONValue encode(const std::vector<T>& values) {
    JSONValue::Array array;
    array.reserve(values.size());
    for (const auto& value : values) array.push_back(encodeJSON(value));
    return array;
  }
  static std::vector<T> decode(const JSONValue& json) {
    const auto* array = json.arrayValue();
    if (!array) throwTypeMismatch("an array", json);
    std::vector<T> values;
    values.reserve(array->size());
    for (const auto& element : *array) values.push_back(decodeJSON<T>(element));
    return values;
  }
};

// The object a record is read from; anything else fails the record.
const JSONValue::Object& requireObject(const JSONValue& json);

namespace detail {
const JSONValue* presentMember(const JSONValue::Object& object, std::string_view key);
[[noreturn]] void rethrowForKey(std::string_view key, const JSONDecodingError& error);
}  // namespace detail

// A key that is absent or null reads as absent; a present value must decode.
template <class T>
std::optional<T> optionalField(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* member = detail::presentMember(object, key);
  if (!member) return std::nullopt;
  try {
    return decodeJSON<T>(*member);
  } catch (const JSONDecodingError& error) {
    detail::rethrowForKey(key, error);
  }
}

template <class T>
T requiredField(const JSONValue::Object& object, std::string_view key) {
  auto value = optionalField<T>(object, key);
  if (!value) throw JSONDecodingError("Missing value for key \"" + std::string(key) + "\"");
  return std::move(*value);
}

// Lenient records: a value that does not decode reads as absent.
template <class T>
std::optional<T> lenientField(const JSONValue::Object& object, std::string_view key) {
  try {
    return optionalField<T>(object, key);
  } catch (const JSONDecodingError&) {
    return std::nullopt;
  }
}

// Builds a record's object; absent optionals are left out, never written as null.
class JSONObjectBuilder {
 public:
  template <class T>
  JSONObjectBuilder& put(std::string key, const T& value) {
    object_.insert_or_assign(std::move(key), encodeJSON(value));
    return *this;
  }
  template <class T>
  JSONObjectBuilder& put(std::string key, const std::optional<T>& value) {
    if (value) put(std::move(key), *value);
    return *this;
  }
  JSONValue build() { return std::move(object_); }

 private:
  JSONValue::Object object_;
};

}  // namespace corvane
