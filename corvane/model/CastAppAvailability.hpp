#pragma once

#include "corvane/wire/OpenStringEnum.hpp"

namespace corvane {

struct CastAppAvailabilityTraits {
  enum Case { available, unavailable };
  static constexpr std::array<std::string_view, 2> rawValues{"APP_AVAILABLE", "APP_UNAVAILABLE"};
};

// The answer of an availability query for one application.
using CastAppAvailability = ClosedStringEnum<CastAppAvailabilityTraits>;

}  // namespace corvane
