#pragma once

#include <memory>

#include "platform/ui/WindowGeometry.hpp"

typedef struct _GtkWidget GtkWidget;

namespace quillmere::platform {

class WebView;
class Window;

// A web view laid over part of a window's content and clipped to it: the view
// keeps its full size wherever it is placed, and only the part inside the
// visible rectangle shows (a video half scrolled out of the page stays the
// same size, cut at the page's edge). It sits above everything else in the
// window and takes clicks where it shows.
//
// Threads: main thread only.
class ClippedOverlay {
 public:
  explicit ClippedOverlay(std::shared_ptr<WebView> content);
  // Leaves the window it was attached to.
  ~ClippedOverlay();
  ClippedOverlay(const ClippedOverlay&) = delete;
  ClippedOverlay& operator=(const ClippedOverlay&) = delete;

  void attach(Window& window);
  // `visible` and `content` in the widget pixels of `reference`, a view in the
  // same window: `visible` is shown, with the content view's full rectangle at
  // `content`.
  void place(const WebView& reference, Rect visible, Rect content);
  void setHidden(bool hidden);
  bool hidden() const;

  const std::shared_ptr<WebView>& content() const { return content_; }
  // Where the clip and the content view were last laid out, in `reference`'s
  // pixels; empty while hidden or not yet laid out.
  Rect shownRect(const WebView& reference) const;
  Rect contentRect(const WebView& reference) const;

 private:
  std::shared_ptr<WebView> content_;
  GtkWidget* clip_ = nullptr;
  std::weak_ptr<Window> window_;
};

}  // namespace quillmere::platform
