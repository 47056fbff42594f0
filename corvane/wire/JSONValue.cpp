/*
 * Implements the accessors, member lookup and hash of the JSON tree; the accessors answer only for
 * the case actually held.
 */
#include "corvane/wire/JSONValue.hpp"

#include <cmath>

namespace corvane {

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
  Object object;
  // Elements of an initializer_list are const, so keys and values are copied, not moved.
  for (const auto& [key, value] : members) object.insert_or_assign(key, value);
  return object;
}

std::optional<std::string> JSONValue::stringValue() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
  if (const auto* number = std::get_if<double>(&value_)) return *number;
  return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const {
  const auto* number = std::get_if<double>(&value_);
  // 3.0 gives 3, while 3.5, infinity and NaN give nothing.
  if (!number || !std::isfinite(*number) || std::round(*number) != *number) return std::nullopt;
  // 2^63 is the nearest float above the largest 64-bit integer and lies outside.
  if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

std::optional<bool> JSONValue::boolValue() const {
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  return std::nullopt;
}

// A member holding null still gives a pointer, unlike an absent key. The pointer refers into this
// tree and must not outlive it.
const JSONValue* JSONValue::operator[](std::string_view key) const {
  const auto* object = objectValue();
  if (!object) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

std::size_t JSONValue::hashValue() const {
  std::size_t seed = 0;
  // The case index goes in first, so that true and 1 differ even if their contents hash alike; for
  // null it is the only input.
  hashMix(seed, value_.index());
  std::visit(
      [&seed](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (!std::is_same_v<T, std::monostate>) hashInto(seed, content);
      },
      value_);
  return seed;
}

}  // namespace corvane
