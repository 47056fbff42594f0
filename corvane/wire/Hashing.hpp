#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane {

// Records hash over all their fields in declaration order; these overloads let a
// record's `hashValue()` feed each field into one seed.
template <class T>
concept HashableRecord = requires(const T& value) {
  { value.hashValue() } -> std::convertible_to<std::size_t>;
};

inline void hashMix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// All overloads are declared first so that each one sees the others.
template <class T>
void hashInto(std::size_t& seed, const T& value);
template <class T>
void hashInto(std::size_t& seed, const std::optional<T>& value);
template <class T>
void hashInto(std::size_t& seed, const std::vector<T>& values);
template <class K, class V, class C>
void hashInto(std::size_t& seed, const std::map<K, V, C>& values);

template <class T>
void hashInto(std::size_t& seed, const std::optional<T>& value) {
  // Absent mixes a marker no present value can produce at the same position.
  hashMix(seed, value ? 1 : 0);
  if (value) hashInto(seed, *value);
}

template <class T>
void hashInto(std::size_t& seed, const std::vector<T>& values) {
  hashMix(seed, values.size());
  for (const auto& value : values) hashInto(seed, value);
}

template <class K, class V, class C>
void hashInto(std::size_t& seed, const std::map<K, V, C>& values) {
  // A map is ordered by key, so its hash does not depend on insertion order.
  hashMix(seed, values.size());
  for (const auto& [key, value] : values) {
    hashInto(seed, key);
    hashInto(seed, value);
  }
}

template <class T>
void hashInto(std::size_t& seed, const T& value) {
  if constexpr (HashableRecord<T>) {
    hashMix(seed, value.hashValue());
  } else if constexpr (std::is_floating_point_v<T>) {
    // Equal numbers hash alike: -0 equals 0.
    hashMix(seed, std::hash<T>{}(value == 0 ? T(0) : value));
  } else {
    hashMix(seed, std::hash<T>{}(value));
  }
}

template <class... Fields>
std::size_t hashFields(const Fields&... fields) {
  std::size_t seed = 0;
  (hashInto(seed, fields), ...);
  return seed;
}

}  // namespace corvane

template <corvane::HashableRecord T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const { return value.hashValue(); }
};
