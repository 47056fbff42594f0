#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

// A set of flag bits over a signed 64-bit raw value. Every bit is kept, named or
// not, and takes part in comparisons: receivers add flags the library has no name for.
// `Derived` names its members as static constants of raw bits.
template <typename Derived>
struct OptionSet {
  std::int64_t rawValue = 0;

  bool contains(std::int64_t members) const { return (rawValue & members) == members; }
  bool isEmpty() const { return rawValue == 0; }
  // True unless every bit was already there.
  bool insert(std::int64_t members) {
    const bool added = !contains(members);
    rawValue |= members;
    return added;
  }
  // The bits that were there and are now cleared; nothing when there were none.
  std::optional<Derived> remove(std::int64_t members) {
    const std::int64_t present = rawValue & members;
    rawValue &= ~members;
    return present ? std::optional<Derived>(Derived{{present}}) : std::nullopt;
  }
  // Adds the bits and gives those that were there before.
  std::optional<Derived> update(std::int64_t members) {
    const std::int64_t present = rawValue & members;
    rawValue |= members;
    return present ? std::optional<Derived>(Derived{{present}}) : std::nullopt;
  }
  Derived unionWith(Derived other) const { return Derived{{rawValue | other.rawValue}}; }
  Derived intersection(Derived other) const { return Derived{{rawValue & other.rawValue}}; }
  Derived symmetricDifference(Derived other) const { return Derived{{rawValue ^ other.rawValue}}; }
  Derived subtracting(Derived other) const { return Derived{{rawValue & ~other.rawValue}}; }
  bool isSubset(Derived other) const { return (rawValue & ~other.rawValue) == 0; }
  bool isSuperset(Derived other) const { return (other.rawValue & ~rawValue) == 0; }
  bool isDisjoint(Derived other) const { return (rawValue & other.rawValue) == 0; }

  friend bool operator==(const OptionSet& a, const OptionSet& b) { return a.rawValue == b.rawValue; }
  std::size_t hashValue() const { return std::hash<std::int64_t>{}(rawValue); }
};

}  // namespace corvane
