#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/FrameStore.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quillmere::app {

// The lyrics page in a second borderless window beside the player. It closes
// itself when its page sends "close" (from the lyrics page's top frame only).
class LyricsWindow : public std::enable_shared_from_this<LyricsWindow> {
 public:
  static constexpr platform::Size contentSize{380, 440};
  static constexpr platform::Size minimumSize{280, 220};
  static constexpr platform::DragStrip dragStrip{5, 30, 5, 38};
  static constexpr const char* autosaveName = "QuillmereLyrics";

  struct Setup {
    GtkApplication* application = nullptr;
    std::string lyricsURL;
    platform::WebView::NavigationPolicy navigationPolicy;
    std::shared_ptr<platform::FrameStore> frames;
    // The player's frame, for the first placement beside it.
    platform::Rect playerFrame;
    std::function<void()> closed;
  };

  static std::shared_ptr<LyricsWindow> open(Setup setup);

  platform::Window& window() { return *window_; }
  const std::shared_ptr<platform::WebView>& webView() const { return window_->content(); }
  void close() { window_->close(); }

 private:
  explicit LyricsWindow(std::shared_ptr<platform::Window> window) : window_(std::move(window)) {}
  std::shared_ptr<platform::Window> window_;
};

// Where the lyrics window goes when no frame was saved: 12 to the right of the
// player, tops level, then kept on the screen.
platform::Rect defaultLyricsFrame(const platform::Rect& player, std::optional<platform::Rect> visibleArea);

}  // namespace quillmere::app
