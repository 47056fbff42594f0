#include "platform/ui/Window.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cmath>

#include "platform/ui/X11Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::platform {

struct Window::Signals {
  static gboolean closeRequest(GtkWindow*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->closeRequested_) {
      self->closeRequested_();
    } else {
      self->close();
    }
    // TRUE stops GTK's default handler, which would destroy the window itself. With a callback
    // set, the window stays open until the owner calls close().
    return TRUE;
  }

  static void sizeChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Taking an oversized window back changes the default size and so notifies again; that pass
    // finds the size within bounds, which ends the recursion. Bounding comes before saving so that
    // the oversized frame is not what stays stored.
    self->enforceMaximum();
    self->saveFrame();
  }

  static void activeChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    const bool active = self->active();
    // Moving the window fires none of the size signals, so losing focus is a chance to save a new
    // position.
    if (!active) self->saveFrame();
    if (self->activeChanged_) self->activeChanged_(active);
  }

  static void pressed(GtkGestureClick* gesture, int presses, double, double, gpointer data) {
    auto* self = static_cast<Window*>(data);
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    // Only the second press counts as a double click. Other presses, and a second one with no
    // callback set, just raise the window.
    if (presses == 2 && self->doubleClick_) {
      self->doubleClick_();
      return;
    }
    self->present();
  }

  static void secondaryPressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
    auto* self = static_cast<Window*>(data);
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    if (!self->secondaryClick_) return;
    GtkWidget* strip = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
    // The gesture reports coordinates within the strip, while the callback expects them within the
    // content. With the strip at left 8 and top 5, a click at (10, 3) is passed on as (18, 8).
    if (!gtk_widget_compute_point(strip, self->overlay_, &in, &out)) out = in;
    self->secondaryClick_(out.x, out.y);
  }

  // Rearms the move for this drag and keeps the press point, which dragUpdate() needs because it
  // is given only offsets.
  static void dragBegin(GtkGestureDrag*, double x, double y, gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->dragMoving_ = false;
    self->dragStartX_ = x;
    self->dragStartY_ = y;
  }

  // The move starts only past the threshold: starting it on the press would
  // swallow the second press of a double click.
  static void dragUpdate(GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->dragMoving_) return;
    GtkWidget* strip = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    int threshold = 8;
    g_object_get(gtk_widget_get_settings(strip), "gtk-dnd-drag-threshold", &threshold, nullptr);
    // The distance is measured in a straight line: with a threshold of 8, an offset of (6, 5) is
    // about 7.8 and waits, while (6, 6) is about 8.5 and starts the move.
    if (std::hypot(dx, dy) < threshold) return;
    // Set before the checks below, so each drag tries to start a move at most once.
    self->dragMoving_ = true;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_));
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    GdkEvent* event = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
    if (!surface || !event || !GDK_IS_TOPLEVEL(surface)) return;
    graphene_point_t in{static_cast<float>(self->dragStartX_), static_cast<float>(self->dragStartY_)}, out{};
    if (!gtk_widget_compute_point(strip, GTK_WIDGET(self->window_), &in, &out)) out = in;
    // The move needs surface coordinates, and the window widget's origin can lie inside its
    // surface, so that offset is added to the press point.
    double nx = 0, ny = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(self->window_), &nx, &ny);
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gdk_event_get_device(event),
                            static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))),
                            out.x + nx, out.y + ny, gdk_event_get_time(event));
    // From here the window system drives the pointer and the release may never reach the gesture;
    // resetting it keeps it from waiting for one.
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
  }

  // A window manager (or the Wayland compositor) resizes from the edge the
  // press was on until the button goes up. Without one, on X11, the window
  // follows the pointer itself: GDK's own stand-in for the window manager
  // breaks the X connection of GTK 4.8.
  static void resizeBegin(GtkGestureDrag* gesture, double x, double y, gpointer data) {
    auto* self = static_cast<Window*>(data);
    GtkWidget* band = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
    const auto edge = static_cast<GdkSurfaceEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(band), "edge")));
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    if (x11::available(self->window_) && !x11::windowManagerResizes(self->window_)) {
      self->resizeStart_ = self->frame();
      self->resizePointer_ = x11::pointer(self->window_);
      self->resizeEdges_ = edgesOf(edge);
      return;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_));
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    GdkEvent* event = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
    if (!surface || !event || !GDK_IS_TOPLEVEL(surface)) return;
    graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
    if (!gtk_widget_compute_point(band, GTK_WIDGET(self->window_), &in, &out)) out = in;
    double nx = 0, ny = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(self->window_), &nx, &ny);
    gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), edge, gdk_event_get_device(event),
                              static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))),
                              out.x + nx, out.y + ny, gdk_event_get_time(event));
    gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
  }

  static void resizeUpdate(GtkGestureDrag*, double, double, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (!self->resizePointer_) return;
    // The screen's pointer, not the band's offset: the band moves with a
    // window resized from its left or top.
    const auto now = x11::pointer(self->window_);
    if (!now) return;
    self->setFrame(resizedFrame(self->resizeStart_, self->resizeEdges_, now->first - self->resizePointer_->first,
                                now->second - self->resizePointer_->second, self->minimum_, self->maximum_));
  }

  static void resizeEnd(GtkGestureDrag*, double, double, gpointer data) {
    static_cast<Window*>(data)->resizePointer_.reset();
  }

  static ResizeEdges edgesOf(GdkSurfaceEdge edge) {
    ResizeEdges edges;
    edges.left = edge == GDK_SURFACE_EDGE_WEST || edge == GDK_SURFACE_EDGE_NORTH_WEST || edge == GDK_SURFACE_EDGE_SOUTH_WEST;
    edges.right = edge == GDK_SURFACE_EDGE_EAST || edge == GDK_SURFACE_EDGE_NORTH_EAST || edge == GDK_SURFACE_EDGE_SOUTH_EAST;
    edges.top = edge == GDK_SURFACE_EDGE_NORTH || edge == GDK_SURFACE_EDGE_NORTH_WEST || edge == GDK_SURFACE_EDGE_NORTH_EAST;
    edges.bottom =
        edge == GDK_SURFACE_EDGE_SOUTH || edge == GDK_SURFACE_EDGE_SOUTH_WEST || edge == GDK_SURFACE_EDGE_SOUTH_EAST;
    return edges;
  }

  static void map(GtkWidget*, gpointer data) { static_cast<Window*>(data)->mapped(); }

  static void destroyed(GtkWidget*, gpointer data) { static_cast<Window*>(data)->forget(); }
};

std::shared_ptr<Window> Window::create(GtkApplication* application, Options options) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Window>(new Window(application, std::move(options)));
}

Window::Window(GtkApplication* application, Options options) : minimum_(options.minimumSize) {
  window_ = GTK_WINDOW(application ? gtk_application_window_new(application) : gtk_window_new());
  held_ = GTK_WINDOW(g_object_ref(window_));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, options.contentSize.width, options.contentSize.height);
  gtk_widget_set_size_request(GTK_WIDGET(window_), minimum_.width, minimum_.height);

  const int grey = static_cast<int>(std::lround(options.backgroundWhite * 255));
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: rgb(" + std::to_string(grey) + "," + std::to_string(grey) +
                           "," + std::to_string(grey) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  overlay_ = gtk_overlay_new();
  gtk_window_set_child(window_, overlay_);
  if (options.dragStrip) installDragStrip(*options.dragStrip);
  if (options.resizeBorder > 0) installResizeEdges(options.resizeBorder);

  g_signal_connect(window_, "close-request", G_CALLBACK(Signals::closeRequest), this);
  g_signal_connect(window_, "notify::default-width", G_CALLBACK(Signals::sizeChanged), this);
  g_signal_connect(window_, "notify::default-height", G_CALLBACK(Signals::sizeChanged), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::activeChanged), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroyed), this);
  g_signal_connect(window_, "map", G_CALLBACK(Signals::map), this);
}

Window::~Window() {
  // Still set only when the window was never closed. Disconnecting before destroying keeps
  // "destroy" from calling forget(), so the closed callback does not run for a Window that is
  // simply dropped.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(held_, this);
  g_object_unref(held_);
}

void Window::installDragStrip(const DragStrip& strip) {
  GtkWidget* band = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_valign(band, GTK_ALIGN_START);
  gtk_widget_set_halign(band, GTK_ALIGN_FILL);
  gtk_widget_set_margin_top(band, strip.top);
  gtk_widget_set_margin_start(band, strip.left);
  gtk_widget_set_margin_end(band, strip.rightMargin);
  // Both rows are inclusive, hence the + 1: rows 5 to 29 make a band 25 high. The width of -1
  // leaves it to the fill alignment and the margins.
  gtk_widget_set_size_request(band, -1, strip.bottom - strip.top + 1);
  gtk_widget_set_name(band, "drag-strip");

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "pressed", G_CALLBACK(Signals::pressed), this);
  // The widget takes ownership of the controller, so the gesture is not unreferenced here. The
  // same holds for the two below.
  gtk_widget_add_controller(band, GTK_EVENT_CONTROLLER(click));

  GtkGesture* drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  g_signal_connect(drag, "drag-begin", G_CALLBACK(Signals::dragBegin), this);
  g_signal_connect(drag, "drag-update", G_CALLBACK(Signals::dragUpdate), this);
  gtk_widget_add_controller(band, GTK_EVENT_CONTROLLER(drag));

  GtkGesture* secondary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
  g_signal_connect(secondary, "pressed", G_CALLBACK(Signals::secondaryPressed), this);
  gtk_widget_add_controller(band, GTK_EVENT_CONTROLLER(secondary));

  // As an overlay child the band lies above the web view and gets the pointer first; the page
  // keeps the area outside its margins.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), band);
}

void Window::installResizeEdges(int border) {
  // The lower corners get grips the size of a finger's worth; the upper ones
  // stay small, as the page's own controls sit near the top right.
  const int grip = 3 * border;
  struct Band {
    GdkSurfaceEdge edge;
    GtkAlign horizontal;
    GtkAlign vertical;
    int width;   // -1: along the whole side
    int height;
    const char* cursor;
  };
  const Band bands[] = {
      {GDK_SURFACE_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, border, -1, "ew-resize"},
      {GDK_SURFACE_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, border, -1, "ew-resize"},
      {GDK_SURFACE_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, border, "ns-resize"},
      {GDK_SURFACE_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, border, "ns-resize"},
      {GDK_SURFACE_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, border, border, "nwse-resize"},
      {GDK_SURFACE_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, border, border, "nesw-resize"},
      {GDK_SURFACE_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, grip, grip, "nesw-resize"},
      {GDK_SURFACE_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, grip, grip, "nwse-resize"},
  };
  for (const auto& band : bands) {
    GtkWidget* widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_halign(widget, band.horizontal);
    gtk_widget_set_valign(widget, band.vertical);
    gtk_widget_set_size_request(widget, band.width, band.height);
    gtk_widget_set_cursor_from_name(widget, band.cursor);
    gtk_widget_set_name(widget, "resize-edge");
    g_object_set_data(G_OBJECT(widget), "edge", GINT_TO_POINTER(band.edge));
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    g_signal_connect(drag, "drag-begin", G_CALLBACK(Signals::resizeBegin), this);
    g_signal_connect(drag, "drag-update", G_CALLBACK(Signals::resizeUpdate), this);
    g_signal_connect(drag, "drag-end", G_CALLBACK(Signals::resizeEnd), this);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
  }
}

// `view` must not be null while the window is open, as it is used at once. After closing, it is
// only stored.
void Window::setContent(std::shared_ptr<WebView> view) {
  content_ = std::move(view);
  if (!window_) return;
  GdkRGBA background{0.06f, 0.06f, 0.06f, 1.0f};
  webkit_web_view_set_background_color(content_->webKitView(), &background);
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), content_->widget());
}

void Window::addOverlay(GtkWidget* widget) {
  if (overlay_) gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
}

void Window::addHiddenView(const WebView& view) {
  if (!overlay_) return;
  GtkWidget* widget = view.widget();
  gtk_widget_set_size_request(widget, 1, 1);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_can_target(widget, FALSE);
  gtk_widget_set_can_focus(widget, FALSE);
  gtk_widget_set_focusable(widget, FALSE);
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view.webKitView(), &clear);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
}

void Window::removeHiddenView(const WebView& view) { removeOverlay(view.widget()); }

void Window::removeOverlay(GtkWidget* widget) {
  if (overlay_ && gtk_widget_get_parent(widget) == overlay_) gtk_overlay_remove_overlay(GTK_OVERLAY(overlay_), widget);
}

bool Window::contains(const WebView& view) const {
  // Compares the view's root widget with this window, so a view nested at any depth counts, and
  // none does once the window is closed.
  return window_ && gtk_widget_get_root(view.widget()) == GTK_ROOT(window_);
}

Rect Window::frame() const {
  if (!window_) return {};
  // The size last asked for (GTK keeps it current when the window is resized
  // from outside too); the allocation lags behind until the next layout.
  Rect frame;
  gtk_window_get_default_size(window_, &frame.width, &frame.height);
  // A default size that was never set reads as -1, so a mapped window falls back to its allocated
  // size.
  if ((frame.width <= 0 || frame.height <= 0) && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    frame.width = gtk_widget_get_width(GTK_WIDGET(window_));
    frame.height = gtk_widget_get_height(GTK_WIDGET(window_));
  }
  // The real position wins; before mapping, the requested one is reported, so a frame just set
  // reads back unchanged.
  if (auto position = x11::position(window_)) {
    frame.x = position->x;
    frame.y = position->y;
  } else if (pendingPosition_) {
    frame.x = pendingPosition_->first;
    frame.y = pendingPosition_->second;
  }
  return frame;
}

// A pending position does not count here, only one read from X11.
bool Window::positionKnown() const { return x11::position(window_).has_value(); }

void Window::setFrame(Rect frame) {
  if (!window_) return;
  setSize({frame.width, frame.height});
  moveTo(frame.x, frame.y);
}

void Window::setSize(Size size) {
  if (window_) gtk_window_set_default_size(window_, size.width, size.height);
}

// Callers check window_ first. Before mapping, the latest request wins: a position cancels a
// pending center(), and center() clears a pending position.
void Window::moveTo(int x, int y) {
  if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    x11::move(window_, x, y);
  } else {
    pendingPosition_ = {x, y};
    centerWhenMapped_ = false;
  }
}

// Each pending request is cleared as it is used, so hiding and showing the window again does not
// move it back. Saving comes last to record the requested placement.
void Window::mapped() {
  if (centerWhenMapped_) {
    centerWhenMapped_ = false;
    center();
  } else if (auto position = std::exchange(pendingPosition_, std::nullopt)) {
    x11::move(window_, position->first, position->second);
  }
  saveFrame();
}

std::optional<Rect> Window::visibleArea() const { return x11::visibleArea(window_); }

void Window::setMinimumSize(Size size) {
  minimum_ = size;
  if (window_) gtk_widget_set_size_request(GTK_WIDGET(window_), size.width, size.height);
}

void Window::setMaximumSize(std::optional<Size> size) {
  maximum_ = size;
  enforceMaximum();
}

void Window::enforceMaximum() {
  if (!window_ || !maximum_) return;
  int width = 0, height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  // A limit of zero or less leaves that side free: a maximum of 800x0 turns 1000x700 into 800x700.
  const int boundedWidth = maximum_->width > 0 ? std::min(width, maximum_->width) : width;
  const int boundedHeight = maximum_->height > 0 ? std::min(height, maximum_->height) : height;
  if (boundedWidth != width || boundedHeight != height) gtk_window_set_default_size(window_, boundedWidth, boundedHeight);
}

void Window::center() {
  if (!window_) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    centerWhenMapped_ = true;
    pendingPosition_.reset();
    return;
  }
  auto area = visibleArea();
  if (!area) return;
  Rect current = frame();
  // The area's origin is added because it need not start at zero: an 800x600 window in a 1920x1050
  // area at (0, 30) goes to (560, 255).
  x11::move(window_, area->x + (area->width - current.width) / 2, area->y + (area->height - current.height) / 2);
}

// On a mapped window this overwrites at once whatever was stored under `name`, so call
// restoreFrame() first when the old frame is wanted.
void Window::setFrameAutosaveName(std::shared_ptr<FrameStore> store, std::string name) {
  frameStore_ = std::move(store);
  autosaveName_ = std::move(name);
  saveFrame();
}

void Window::saveFrame() {
  // Before the window is shown its position is not known yet; mapping saves.
  if (!frameStore_ || !window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  const Rect current = frame();
  if (current.width <= 0 || current.height <= 0) return;
  SavedFrame saved{{current.width, current.height}, std::nullopt, std::nullopt};
  // frame() reports 0, 0 for an unknown position; this check keeps that from being stored as a
  // real one.
  if (positionKnown()) {
    saved.x = current.x;
    saved.y = current.y;
  }
  frameStore_->save(autosaveName_, saved);
}

bool Window::restoreFrame(const FrameStore& store, const std::string& name) {
  auto saved = store.load(name);
  if (!saved || !window_) return false;
  if (saved->x && saved->y) {
    setFrame({*saved->x, *saved->y, saved->size.width, saved->size.height});
  } else {
    setSize(saved->size);
  }
  return true;
}

void Window::present() {
  if (window_) gtk_window_present(window_);
}

void Window::minimize() {
  if (window_) gtk_window_minimize(window_);
}

bool Window::minimized() const {
  if (!window_) return false;
  // The minimized state belongs to the surface, which does not exist before the window is
  // realized; until then the answer is false.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

bool Window::visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && !minimized(); }

bool Window::active() const { return window_ && gtk_window_is_active(window_); }

void Window::setKeepAbove(bool above) {
  // Remembered even where the window system ignores it, so keepAbove() reports the request, not
  // the effect.
  keepAbove_ = above;
  x11::setKeepAbove(window_, above);
}

void Window::close() {
  if (!window_) return;
  // Must precede forget(), since saving needs window_.
  saveFrame();
  GtkWindow* closing = window_;
  // Our own reference keeps GTK from disposing the window, so "destroy" would
  // come only at the end; the window is gone for us now.
  forget();
  // Uses the local copy and no members: the closed callback run by forget() may have released the
  // last reference to this Window.
  gtk_window_destroy(closing);
}

// Nulling window_ first makes closed() true inside the callback and turns a second call into a
// no-op. The callback is moved to a local so that it survives if it destroys this Window while
// running.
void Window::forget() {
  if (!window_) return;
  window_ = nullptr;
  overlay_ = nullptr;
  if (auto closed = std::move(closed_)) closed();
}

// The count drops before the callback, which can therefore ask hasSheet() whether another sheet is
// still open.
void Window::sheetClosed() {
  if (sheets_ > 0) --sheets_;
  if (sheetEnded_) sheetEnded_();
}

}  // namespace quillmere::platform
