/*
 * Drives one borderless window through its regular size, its mini mode and its closing. Whether
 * regular_ holds a value is the mode itself: entering mini mode stores the old height and limits
 * there, and leaving it puts them back. New limits are set before setHeightKeepingTop() runs, so
 * that the height asked for fits the limits in force.
 */
#include "app/PlayerWindow.hpp"

#include "app/MiniModeGeometry.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::app {

using platform::Size;

std::shared_ptr<PlayerWindow> PlayerWindow::create(GtkApplication* application,
                                                   std::shared_ptr<platform::WebView> view) {
  auto options = platform::Window::Options::borderless("Quillmere", contentSize, minimumSize, dragStrip);
  auto window = std::shared_ptr<PlayerWindow>(new PlayerWindow(platform::Window::create(application, options)));
  window->window_->setContent(std::move(view));
  // The window keeps these callbacks and this object owns the window, so a strong capture would
  // form a cycle that frees neither.
  std::weak_ptr<PlayerWindow> weak = window;
  window->window_->setDoubleClickInStrip([weak] {
    if (auto self = weak.lock()) self->toggleMiniMode();
  });
  window->window_->setCloseRequested([weak] {
    if (auto self = weak.lock()) self->close();
  });
  return window;
}

void PlayerWindow::setHeightKeepingTop(int height) {
  platform::Rect frame = platform::withHeightKeepingTop(window_->frame(), height);
  if (auto area = window_->visibleArea()) frame = platform::constrainToScreen(frame, *area);
  window_->setFrame(frame);
}

void PlayerWindow::toggleMiniMode() {
  if (window_->closed()) return;
  if (!regular_) {
    regular_ = RegularSize{window_->frame().height, window_->minimumSize(), window_->maximumSize()};
    fitMiniMode(MiniModeGeometry::entryHeight);
  } else {
    // Copied first, because reset() destroys the stored value.
    RegularSize saved = *regular_;
    regular_.reset();
    // The maximum goes back before the minimum: a mini maximum height of 90 would otherwise sit
    // below a restored minimum of 480.
    window_->setMaximumSize(saved.maximum);
    window_->setMinimumSize(saved.minimum);
    setHeightKeepingTop(saved.height);
    updateEqualizerMinimum();
  }
  if (auto view = webView()) {
    view->evaluateFixedScript(inMiniMode() ? "window.quillmereMiniMode?.(true)" : "window.quillmereMiniMode?.(false)");
  }
}

void PlayerWindow::fitMiniMode(double requested) {
  if (!regular_ || window_->closed()) return;
  auto height = MiniModeGeometry::miniHeight(requested, window_->frame().height);
  if (!height) return;
  // Refitting from 120 to 200 must first lift the old maximum of 120, or the new minimum would
  // exceed it.
  window_->setMaximumSize(regular_->maximum);
  const Size minimum = window_->minimumSize();
  window_->setMinimumSize({minimum.width, *height});
  // Fixed height: the window cannot be resized vertically in mini mode.
  window_->setMaximumSize(Size{window_->maximumSize() ? window_->maximumSize()->width : 0, *height});
  setHeightKeepingTop(*height);
}

void PlayerWindow::setEqualizerPanelVisible(bool visible) {
  equalizerPanelVisible_ = visible;
  if (!inMiniMode()) updateEqualizerMinimum();
}

void PlayerWindow::updateEqualizerMinimum() {
  if (window_->closed()) return;
  std::optional<int> screenHeight;
  if (auto area = window_->visibleArea()) screenHeight = area->height;
  const int minimumHeight = MiniModeGeometry::minimumHeight(equalizerPanelVisible_, screenHeight);
  window_->setMinimumSize({window_->minimumSize().width, minimumHeight});
  if (minimumHeight > window_->frame().height) setHeightKeepingTop(minimumHeight);
}

void PlayerWindow::minimizePlayer() {
  if (window_->closed() || window_->minimized() || preparingToMinimize_) return;
  auto view = webView();
  if (!view) {
    window_->minimize();
    return;
  }
  preparingToMinimize_ = true;
  std::weak_ptr<PlayerWindow> weak = weak_from_this();
  // Minimizing waits for the script's callback; until then preparingToMinimize_ turns repeated
  // requests away.
  view->evaluateFixedScript("window.quillmerePrepareForDock?.()", [weak] {
    auto self = weak.lock();
    if (!self || self->window_->closed()) return;
    self->preparingToMinimize_ = false;
    self->window_->minimize();
  });
}

void PlayerWindow::close() {
  if (window_->closed()) return;
  if (beforeClose_) beforeClose_();
  // This has to come before the window closes, since toggleMiniMode() does nothing on a closed
  // window.
  if (inMiniMode()) toggleMiniMode();
  window_->close();
}

}  // namespace quillmere::app
