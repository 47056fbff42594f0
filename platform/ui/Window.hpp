#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/DragStrip.hpp"
#include "platform/ui/FrameStore.hpp"
#include "platform/ui/WindowGeometry.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quillmere::platform {

class WebView;

// A borderless application window whose content is one web view in an overlay
// (hidden helper views can join it as 1x1 overlay children, where they stay
// "visible" to WebKit and are not throttled). It moves by a drag strip along
// the top: a press there is never seen by the page; a drag starts a window move
// once it passes the drag threshold, so a double click still arrives as one.
// Without a frame of its own it resizes by thin bands along its edges and
// larger grips in its lower corners, never below its minimum size.
//
// Positions exist only on X11 (see x11::); on Wayland the compositor places
// windows, frames keep their size only and always-on-top does nothing.
//
// Threads: main thread only.
class Window : public std::enable_shared_from_this<Window> {
 public:
  struct Options {
    std::string title;
    Size contentSize;
    Size minimumSize;
    // Grey level of the background, shown before the page paints.
    double backgroundWhite = 0.06;
    std::optional<DragStrip> dragStrip;
    // Width of the resize bands along the edges; 0 for none.
    int resizeBorder = 0;

    static Options borderless(std::string title, Size contentSize, Size minimumSize, DragStrip strip) {
      Options options;
      options.title = std::move(title);
      options.contentSize = contentSize;
      options.minimumSize = minimumSize;
      options.dragStrip = strip;
      options.resizeBorder = 4;
      return options;
    }
  };

  static std::shared_ptr<Window> create(GtkApplication* application, Options options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtkWindow() const { return window_; }
  void setContent(std::shared_ptr<WebView> view);
  const std::shared_ptr<WebView>& content() const { return content_; }
  void addOverlay(GtkWidget* widget);
  void removeOverlay(GtkWidget* widget);
  // A helper view that plays or runs out of sight: 1x1 at the top left,
  // behind nothing a person sees, never focused, clicked or read out by
  // assistive technologies. Inside the window it is "visible" to WebKit,
  // so its timers and media are not throttled.
  void addHiddenView(const WebView& view);
  void removeHiddenView(const WebView& view);
  // Whether `view` is inside this window (the bridges' sender check).
  bool contains(const WebView& view) const;

  // The frame: size from GTK, position from X11 (0, 0 where unknown).
  Rect frame() const;
  bool positionKnown() const;
  // Applies the size, and the position where the window system allows it.
  void setFrame(Rect frame);
  // Applies the size and leaves the position to what is set or pending (a
  // window to be centred stays so).
  void setSize(Size size);
  // The visible area of the window's screen, if there is a screen.
  std::optional<Rect> visibleArea() const;
  Size minimumSize() const { return minimum_; }
  void setMinimumSize(Size size);
  std::optional<Size> maximumSize() const { return maximum_; }
  // GTK 4 has no maximum size; a larger size is taken back when it appears.
  void setMaximumSize(std::optional<Size> size);
  void center();

  // Saves the frame under `name` now and after every size change and close.
  void setFrameAutosaveName(std::shared_ptr<FrameStore> store, std::string name);
  void saveFrame();
  // Restores the frame saved under `name` as it was saved; a frame saved
  // without a position keeps the window where it is or will be placed. False
  // when there is none.
  bool restoreFrame(const FrameStore& store, const std::string& name);

  void present();
  void minimize();
  bool minimized() const;
  bool visible() const;
  bool active() const;
  void setKeepAbove(bool above);
  bool keepAbove() const { return keepAbove_; }
  // Saves the frame and destroys the window; the closed callback runs once.
  void close();
  bool closed() const { return window_ == nullptr; }

  // Modal dialogs on this window (GTK has no sheets) count as attached sheets.
  bool hasSheet() const { return sheets_ > 0; }
  void sheetOpened() { ++sheets_; }
  void sheetClosed();

  void setDoubleClickInStrip(std::function<void()> callback) { doubleClick_ = std::move(callback); }
  void setSecondaryClickInStrip(std::function<void(double x, double y)> callback) {
    secondaryClick_ = std::move(callback);
  }
  // The window system asked to close (a close key of the window manager).
  void setCloseRequested(std::function<void()> callback) { closeRequested_ = std::move(callback); }
  void setActiveChanged(std::function<void(bool)> callback) { activeChanged_ = std::move(callback); }
  void setClosed(std::function<void()> callback) { closed_ = std::move(callback); }
  // Runs whenever a sheet ends (notices waiting for a free window listen).
  void setSheetEnded(std::function<void()> callback) { sheetEnded_ = std::move(callback); }

  struct Signals;

 private:
  explicit Window(GtkApplication* application, Options options);
  void installDragStrip(const DragStrip& strip);
  void installResizeEdges(int border);
  void enforceMaximum();
  void mapped();
  void forget();
  void moveTo(int x, int y);

  GtkWindow* window_ = nullptr;
  // Our own reference, kept past destruction so late signals find a live object.
  GtkWindow* held_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::shared_ptr<WebView> content_;
  Size minimum_;
  std::optional<Size> maximum_;
  bool keepAbove_ = false;
  int sheets_ = 0;
  bool dragMoving_ = false;
  // A position asked for before the window had a surface, applied once mapped.
  std::optional<std::pair<int, int>> pendingPosition_;
  bool centerWhenMapped_ = false;
  double dragStartX_ = 0;
  double dragStartY_ = 0;
  // A resize the window does itself (X11 without a window manager): the
  // frame and the pointer when it began, and the sides it moves.
  Rect resizeStart_;
  std::optional<std::pair<int, int>> resizePointer_;
  ResizeEdges resizeEdges_;
  std::shared_ptr<FrameStore> frameStore_;
  std::string autosaveName_;
  std::function<void()> doubleClick_;
  std::function<void(double, double)> secondaryClick_;
  std::function<void()> closeRequested_;
  std::function<void(bool)> activeChanged_;
  std::function<void()> closed_;
  std::function<void()> sheetEnded_;
};

}  // namespace quillmere::platform
