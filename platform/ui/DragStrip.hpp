#pragma once

namespace quillmere::platform {

// The band along the top of a borderless window's content that moves the
// window. Distances are from the content's top and left edges; the right
// margin stays with the page.
struct DragStrip {
  int top = 5;          // first row of the strip
  int bottom = 29;      // last row of the strip (inclusive)
  int left = 8;         // first column
  int rightMargin = 84;  // columns at the right edge that stay with the page

  // Whether a press at (x, y) in a content of the given width belongs to it.
  bool contains(double x, double y, double contentWidth) const {
    return y >= top && y <= bottom && x >= left && x < contentWidth - rightMargin;
  }
};

}  // namespace quillmere::platform
