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

namespace {

// One axis: the new start and length after the low or high side moved by `delta`.
std::pair<int, int> resizedSpan(int start, int length, bool low, bool high, int delta, int minimum, int maximum) {
  int wanted = length + (high ? delta : 0) - (low ? delta : 0);
  wanted = std::max(wanted, minimum);
  if (maximum > 0) wanted = std::min(wanted, maximum);
  return {low ? start + length - wanted : start, wanted};
}

}  // namespace

Rect resizedFrame(Rect start, ResizeEdges edges, int dx, int dy, Size minimum, std::optional<Size> maximum) {
  const auto [x, width] =
      resizedSpan(start.x, start.width, edges.left, edges.right, dx, minimum.width, maximum ? maximum->width : 0);
  const auto [y, height] =
      resizedSpan(start.y, start.height, edges.top, edges.bottom, dy, minimum.height, maximum ? maximum->height : 0);
  return {x, y, width, height};
}

}  // namespace quillmere::platform
