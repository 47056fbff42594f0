#pragma once

#include "corvane/wire/OpenStringEnum.hpp"

#include <optional>

namespace corvane {

struct CastVolumeControlTypeTraits {
  enum Case { attenuation, master, fixed };
  static constexpr std::array<std::string_view, 3> rawValues{"attenuation", "master", "fixed"};
};

// A volume report or change; an absent field is one not reported, or not changed.
struct CastVolume {
  // Closed: a control type outside the table fails the record holding it.
  using ControlType = ClosedStringEnum<CastVolumeControlTypeTraits>;

  std::optional<double> level;  // 0.0 to 1.0
  std::optional<bool> muted;
  std::optional<ControlType> controlType;
  std::optional<double> stepInterval;

  friend bool operator==(const CastVolume&, const CastVolume&) = default;
  std::size_t hashValue() const { return hashFields(level, muted, controlType, stepInterval); }

  JSONValue toJSON() const;
  static CastVolume fromJSON(const JSONValue& json);
};

}  // namespace corvane
