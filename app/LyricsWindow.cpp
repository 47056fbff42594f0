/*
 * Builds the lyrics window and places it. The window holds the web view and the view holds the
 * bridge callbacks, so those callbacks refer back to the window only weakly; a strong reference
 * would keep both alive forever.
 */
#include "app/LyricsWindow.hpp"

#include <glib.h>

#include "app/WindowCommand.hpp"

namespace quillmere::app {

// A player whose right edge is at 420 and top at 100 gives x 432, y 100, size 380 by 440, before
// any shift onto the screen.
platform::Rect defaultLyricsFrame(const platform::Rect& player, std::optional<platform::Rect> visibleArea) {
  platform::Rect frame{player.right() + 12, player.y, LyricsWindow::contentSize.width,
                       LyricsWindow::contentSize.height};
  return visibleArea ? platform::constrainToScreen(frame, *visibleArea) : frame;
}

std::shared_ptr<LyricsWindow> LyricsWindow::open(Setup setup) {
  auto view = platform::WebView::create();
  view->setAllowedUrl(setup.lyricsURL);
  view->setNavigationPolicy(setup.navigationPolicy);

  auto options = platform::Window::Options::borderless("Lyrics", contentSize, minimumSize, dragStrip);
  auto lyrics = std::shared_ptr<LyricsWindow>(new LyricsWindow(platform::Window::create(setup.application, options)));

  std::weak_ptr<platform::Window> weakWindow = lyrics->window_;
  view->addBridge(
      "lyricsWindow",
      [weakWindow](const platform::WebView& sender) {
        auto window = weakWindow.lock();
        return window && window->contains(sender);
      },
      [weakWindow](const nlohmann::json& body) {
        if (!isLyricsClose(body)) return;
        // Closing destroys the view that is delivering this message: later.
        g_idle_add_once(
            [](gpointer data) {
              // Takes ownership of the heap copy, so it is freed even when the window is already
              // gone.
              std::unique_ptr<std::weak_ptr<platform::Window>> weak(static_cast<std::weak_ptr<platform::Window>*>(data));
              if (auto window = weak->lock()) window->close();
            },
            new std::weak_ptr<platform::Window>(weakWindow));
      });
  view->installRelay(false);
  lyrics->window_->setContent(view);
  lyrics->window_->setClosed(std::move(setup.closed));

  // A saved frame wins; the place beside the player is computed only when none could be restored.
  if (!lyrics->window_->restoreFrame(*setup.frames, autosaveName)) {
    lyrics->window_->setFrame(defaultLyricsFrame(setup.playerFrame, lyrics->window_->visibleArea()));
  }
  lyrics->window_->setFrameAutosaveName(setup.frames, autosaveName);
  view->load(setup.lyricsURL);
  lyrics->window_->present();
  return lyrics;
}

}  // namespace quillmere::app
