#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/Window.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quillmere::platform {
class WebView;
}

namespace quillmere::app {

// The player: one borderless window around the page's web view, with a mini
// mode (a short strip of the player, 90 to 220 high), a taller minimum while
// the page shows its equalizer, and minimizing only after the page was told.
// Every frame change keeps the top edge and then passes the screen constraint.
//
// Threads: main thread only.
class PlayerWindow : public std::enable_shared_from_this<PlayerWindow> {
 public:
  static constexpr platform::Size contentSize{420, 704};
  static constexpr platform::Size minimumSize{390, 480};
  static constexpr platform::DragStrip dragStrip{5, 29, 8, 84};

  static std::shared_ptr<PlayerWindow> create(GtkApplication* application, std::shared_ptr<platform::WebView> view);

  platform::Window& window() { return *window_; }
  const std::shared_ptr<platform::Window>& sharedWindow() const { return window_; }
  const std::shared_ptr<platform::WebView>& webView() const { return window_->content(); }

  bool inMiniMode() const { return regular_.has_value(); }
  bool equalizerPanelVisible() const { return equalizerPanelVisible_; }
  bool preparingToMinimize() const { return preparingToMinimize_; }

  void toggleMiniMode();
  void fitMiniMode(double height);
  void setEqualizerPanelVisible(bool visible);
  void updateEqualizerMinimum();
  void minimizePlayer();
  // beforeClose, leave mini mode, close.
  void close();

  void setBeforeClose(std::function<void()> callback) { beforeClose_ = std::move(callback); }

 private:
  struct RegularSize {
    int height;
    platform::Size minimum;
    std::optional<platform::Size> maximum;
  };
  explicit PlayerWindow(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}
  void setHeightKeepingTop(int height);

  std::shared_ptr<platform::Window> window_;
  std::optional<RegularSize> regular_;
  bool equalizerPanelVisible_ = false;
  bool preparingToMinimize_ = false;
  std::function<void()> beforeClose_;
};

}  // namespace quillmere::app
