#pragma once

#include <functional>
#include <stdexcept>

#include "corvane/wire/CastError.hpp"

namespace corvane::testing {

// The CastError that `action` throws; any other outcome fails the test that asks.
inline CastError errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CastError& error) {
    return error;
  }
  throw std::runtime_error("no CastError");
}

}  // namespace corvane::testing
