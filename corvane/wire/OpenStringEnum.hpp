#pragma once

#include "corvane/wire/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A string enumeration that keeps texts it does not know, so a receiver that sends
// a newer value never fails a whole record. `Traits` declares an unscoped `Case`
// with the known cases and `rawValues`, their wire texts in matching order:
//
//   struct PlayerStateTraits { enum Case { idle, playing };
//                              static constexpr std::array<std::string_view, 2> rawValues{"IDLE", "PLAYING"}; };
//   using PlayerState = OpenStringEnum<PlayerStateTraits>;   // PlayerState::playing, PlayerState::unknown("x")
//
// Values compare and hash by raw text: unknown("PLAYING") equals playing.
template <class Traits>
class OpenStringEnum : public Traits {
 public:
  using Case = typename Traits::Case;

  OpenStringEnum(Case known) : rawValue_(Traits::rawValues[static_cast<std::size_t>(known)]), case_(known) {}

  // Never fails: the first known case with exactly this text, else unknown.
  static OpenStringEnum fromRawValue(std::string_view text) {
    for (std::size_t index = 0; index < Traits::rawValues.size(); ++index) {
      if (Traits::rawValues[index] == text) return OpenStringEnum(static_cast<Case>(index));
    }
    return unknown(std::string(text));
  }

  // Holds the text as given, even the text of a known case.
  static OpenStringEnum unknown(std::string text) { return OpenStringEnum(std::move(text)); }

  static std::vector<OpenStringEnum> knownCases() {
    std::vector<OpenStringEnum> cases;
    for (std::size_t index = 0; index < Traits::rawValues.size(); ++index) cases.emplace_back(static_cast<Case>(index));
    return cases;
  }

  const std::string& rawValue() const { return rawValue_; }
  // The known case this value was built as; nothing for an unknown value.
  std::optional<Case> knownCase() const { return case_; }
  bool isUnknown() const { return !case_; }

  friend bool operator==(const OpenStringEnum& a, const OpenStringEnum& b) { return a.rawValue_ == b.rawValue_; }
  std::size_t hashValue() const { return std::hash<std::string>{}(rawValue_); }

  JSONValue toJSON() const { return rawValue_; }
  static OpenStringEnum fromJSON(const JSONValue& json) {
    return fromRawValue(decodeJSON<std::string>(json));
  }

 private:
  explicit OpenStringEnum(std::string text) : rawValue_(std::move(text)) {}

  std::string rawValue_;
  std::optional<Case> case_;
};

// A closed string enumeration: a text outside the table fails the record holding it.
// `Traits` as for OpenStringEnum; values compare by case.
template <class Traits>
class ClosedStringEnum : public Traits {
 public:
  using Case = typename Traits::Case;

  ClosedStringEnum(Case known) : case_(known) {}

  static std::optional<ClosedStringEnum> fromRawValue(std::string_view text) {
    for (std::size_t index = 0; index < Traits::rawValues.size(); ++index) {
      if (Traits::rawValues[index] == text) return ClosedStringEnum(static_cast<Case>(index));
    }
    return std::nullopt;
  }

  std::string rawValue() const { return std::string(Traits::rawValues[static_cast<std::size_t>(case_)]); }
  Case value() const { return case_; }

  friend bool operator==(const ClosedStringEnum& a, const ClosedStringEnum& b) { return a.case_ == b.case_; }
  std::size_t hashValue() const { return std::hash<int>{}(static_cast<int>(case_)); }

  JSONValue toJSON() const { return rawValue(); }
  static ClosedStringEnum fromJSON(const JSONValue& json) {
    const auto text = decodeJSON<std::string>(json);
    if (auto known = fromRawValue(text)) return *known;
    throw JSONDecodingError("Unknown value \"" + text + "\"");
  }

 private:
  Case case_;
};

}  // namespace corvane
