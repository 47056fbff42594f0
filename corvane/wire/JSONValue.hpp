#pragma once

#include "corvane/wire/Hashing.hpp"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// An untyped JSON tree. Numbers are 64-bit floats, integers included; objects are
// kept ordered by key, which is also the order the writer needs.
class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue, std::less<>>;
  enum class Kind { null, boolean, number, string, array, object };

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool value) : value_(value) {}
  JSONValue(double value) : value_(value) {}
  // Any integer becomes the nearest float, as every JSON number is one here.
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  JSONValue(Integer value) : value_(static_cast<double>(value)) {}
  JSONValue(std::string value) : value_(std::move(value)) {}
  JSONValue(std::string_view value) : value_(std::string(value)) {}
  JSONValue(const char* value) : value_(std::string(value)) {}
  JSONValue(Array value) : value_(std::move(value)) {}
  JSONValue(Object value) : value_(std::move(value)) {}

  // An object from key-value pairs; a key given twice keeps its last value.
  static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);
  static JSONValue array(std::initializer_list<JSONValue> elements) { return Array(elements); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each gives a value only for its own case; nothing converts between cases.
  std::optional<std::string> stringValue() const;
  std::optional<double> doubleValue() const;
  // Only for a whole number inside the signed 64-bit range.
  std::optional<std::int64_t> intValue() const;
  std::optional<bool> boolValue() const;
  const Object* objectValue() const { return std::get_if<Object>(&value_); }
  const Array* arrayValue() const { return std::get_if<Array>(&value_); }
  Object* objectValue() { return std::get_if<Object>(&value_); }
  Array* arrayValue() { return std::get_if<Array>(&value_); }
  const std::string* stringPointer() const { return std::get_if<std::string>(&value_); }

  // The member with that key of an object; nothing for every other case.
  const JSONValue* operator[](std::string_view key) const;

  // Same case and equal contents; numbers compare as floats (0 == -0, NaN equals nothing).
  friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.value_ == b.value_; }
  std::size_t hashValue() const;

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> value_;
};

}  // namespace corvane
