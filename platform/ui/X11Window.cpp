#include "platform/ui/X11Window.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace quillmere::platform::x11 {

namespace {

GdkSurface* x11Surface(GtkWindow* window) {
  if (!window) return nullptr;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // The type check must come before the gdk_x11 calls, which accept only X11 surfaces.
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return nullptr;
  return surface;
}

}  // namespace

bool available(GtkWindow* window) { return x11Surface(window) != nullptr; }

std::optional<Rect> position(GtkWindow* window) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window xid = gdk_x11_surface_get_xid(surface);
  ::Window child = 0;
  int x = 0, y = 0;
  // Translating the window's own origin (0, 0) to root coordinates gives its screen position even
  // when a window manager has reparented it into a frame. A zero result means the two windows are
  // on different screens.
  if (!XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

void move(GtkWindow* window, int x, int y) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XMoveWindow(display, gdk_x11_surface_get_xid(surface), x, y);
  // Xlib buffers requests, so the flush sends the move now and not at some later X call.
  XFlush(display);
}

bool windowManagerResizes(GtkWindow* window) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return false;
  GdkX11Screen* screen = gdk_x11_display_get_screen(gdk_surface_get_display(surface));
  return gdk_x11_screen_supports_net_wm_hint(screen, "_NET_WM_MOVERESIZE");
}

std::optional<std::pair<int, int>> pointer(GtkWindow* window) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  ::Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) {
    return std::nullopt;
  }
  return std::pair{rootX, rootY};
}

void setKeepAbove(GtkWindow* window, bool above) {
  GdkSurface* surface = x11Surface(window);
  if (!surface) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  // Zero-initialising leaves data.l[2] at 0, which tells the window manager that no second state
  // property is being changed.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_surface_get_xid(surface);
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[3] = 1;  // from a normal application
  // EWMH expects state changes of a mapped window as a client message to the root window, with
  // both substructure masks, so that the window manager receives it.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

std::optional<Rect> visibleArea(GtkWindow* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr) {
    monitor = gdk_display_get_monitor_at_surface(display, surface);
  }
  if (!monitor) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    g_object_unref(monitor);  // the list keeps it
  }
  GdkRectangle area{};
  // Only the X11 backend knows a work area; other monitors give their full geometry, panels
  // included.
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &area);
  } else {
    gdk_monitor_get_geometry(monitor, &area);
  }
  return Rect{area.x, area.y, area.width, area.height};
}

}  // namespace quillmere::platform::x11
