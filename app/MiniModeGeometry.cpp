/*
 * Works out the player window's permitted heights in mini and regular mode.
 */
#include "app/MiniModeGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::app {

std::optional<int> MiniModeGeometry::miniHeight(double requested, int current) {
  // Bounds apply before rounding: 89.6 is refused, while 219.6 becomes 220.
  if (!std::isfinite(requested) || requested < lowest || requested > highest) return std::nullopt;
  const int height = static_cast<int>(std::lround(requested));
  if (height == current) return std::nullopt;
  return height;
}

int MiniModeGeometry::minimumHeight(bool equalizerVisible, std::optional<int> screenVisibleHeight) {
  if (!equalizerVisible) return regularMinimumHeight;
  // Screen heights of 700, 540 and 400 give 590, 540 and 480; the regular minimum wins even over a
  // smaller screen.
  const int wanted = std::min(equalizerMinimumHeight, screenVisibleHeight.value_or(equalizerMinimumHeight));
  return std::max(wanted, regularMinimumHeight);
}

}  // namespace quillmere::app
