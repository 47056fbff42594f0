#pragma once

#include <optional>
#include <utility>

#include "platform/ui/WindowGeometry.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quillmere::platform {

// What GTK 4 leaves to the window system, done through Xlib when the window is
// on X11. On Wayland (or before the window has a surface) there is no way to
// read or set a position or to keep a window above others: position() answers
// nothing and the setters do nothing.
namespace x11 {

bool available(GtkWindow* window);
// The window's top-left corner on the screen.
std::optional<Rect> position(GtkWindow* window);
void move(GtkWindow* window, int x, int y);
// EWMH _NET_WM_STATE_ABOVE; a window manager that honours it keeps the window
// above others (without one the request is ignored).
void setKeepAbove(GtkWindow* window, bool above);
// Whether a window manager takes resize drags (EWMH _NET_WM_MOVERESIZE); without
// one the window resizes itself.
bool windowManagerResizes(GtkWindow* window);
// The pointer on the screen.
std::optional<std::pair<int, int>> pointer(GtkWindow* window);
// The work area of the window's monitor (the monitor minus panels), or of the
// first monitor when the window has no surface yet.
std::optional<Rect> visibleArea(GtkWindow* window);

}  // namespace x11
}  // namespace quillmere::platform
