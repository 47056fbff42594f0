/*
 * Frames come in by value, so both functions edit and return their own copy and the caller's stays
 * as it was.
 */
#include "platform/ui/WindowGeometry.hpp"

#include <algorithm>

namespace quillmere::platform {

Rect withHeightKeepingTop(Rect frame, int height) {
  frame.height = height;
  return frame;
}

Rect constrainToScreen(Rect frame, Rect visible) {
  if (visible.width <= 0 || visible.height <= 0) return frame;
  frame.width = std::min(frame.width, visible.width);
  // Shrinking before clamping keeps each upper bound at or above its lower one, which std::clamp
  // requires.
  frame.height = std::min(frame.height, visible.height);
  frame.x = std::clamp(frame.x, visible.x, visible.right() - frame.width);
  frame.y = std::clamp(frame.y, visible.y, visible.bottom() - frame.height);
  return frame;
}

}  // namespace quillmere::platform
