#pragma once

#include "corvane/model/CastApplication.hpp"
#include "corvane/model/CastVolume.hpp"

#include <optional>
#include <vector>

namespace corvane {

// The platform receiver's report on itself. Decoding is strict: one bad field
// anywhere, an application's included, fails the whole status.
struct ReceiverStatus {
  std::optional<std::vector<CastApplication>> applications;
  std::optional<CastVolume> volume;
  std::optional<bool> isActiveInput;
  std::optional<bool> isStandBy;

  // The first application that is not the idle screen.
  std::optional<CastApplication> foregroundApplication() const;
  // The first application with this id, idle screen or not.
  std::optional<CastApplication> application(const CastAppID& appId) const;

  friend bool operator==(const ReceiverStatus&, const ReceiverStatus&) = default;
  std::size_t hashValue() const { return hashFields(applications, volume, isActiveInput, isStandBy); }

  JSONValue toJSON() const;
  static ReceiverStatus fromJSON(const JSONValue& json);
};

}  // namespace corvane
