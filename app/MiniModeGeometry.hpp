#pragma once

#include <optional>

namespace quillmere::app {

// The player window's height rules: mini mode between 90 and 220 points, the
// regular minimum 480, and 590 while the page shows its equalizer panel.
struct MiniModeGeometry {
  static constexpr int entryHeight = 160;
  static constexpr double lowest = 90;
  static constexpr double highest = 220;
  static constexpr int regularMinimumHeight = 480;
  static constexpr int equalizerMinimumHeight = 590;

  // The height a "miniHeight" request sets, or nothing when it is out of
  // bounds, not finite, or already the current height.
  static std::optional<int> miniHeight(double requested, int current);
  // The minimum height for the equalizer panel's state, given the visible
  // height of the window's screen (none when the window has no screen).
  static int minimumHeight(bool equalizerVisible, std::optional<int> screenVisibleHeight);
};

}  // namespace quillmere::app
