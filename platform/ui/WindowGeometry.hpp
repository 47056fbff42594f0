#pragma once

#include <optional>
#include <utility>

namespace quillmere::platform {

// A window frame in screen pixels, origin at the top left (y grows downwards),
// so keeping the top edge means keeping y.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int bottom() const { return y + height; }
  int right() const { return x + width; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The frame with a new height and the same top edge, left edge and width.
Rect withHeightKeepingTop(Rect frame, int height);

// The sides a resize drag moves.
struct ResizeEdges {
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
};

// The frame after its edges were dragged by (dx, dy): the opposite sides stay
// where they are, and the size stays within the minimum and the maximum.
Rect resizedFrame(Rect start, ResizeEdges edges, int dx, int dy, Size minimum, std::optional<Size> maximum);

// Moves the frame into the screen's visible area, shrinking it where it is
// larger; a frame changed here no longer keeps its top edge exactly.
Rect constrainToScreen(Rect frame, Rect visible);

}  // namespace quillmere::platform
