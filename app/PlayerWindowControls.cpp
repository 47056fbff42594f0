/*
 * Turns JSON messages from the player page into calls on the player window or on two callbacks set
 * by the owner. A message that does not parse is dropped. The window is held weakly, so once it is
 * gone senders are refused and commands do nothing.
 */
#include "app/PlayerWindowControls.hpp"

#include "app/PlayerWindow.hpp"
#include "app/WindowCommand.hpp"

namespace quillmere::app {

bool PlayerWindowControls::acceptsSender(const platform::WebView& sender) const {
  auto player = window.lock();
  return player && player->window().contains(sender);
}

void PlayerWindowControls::receive(const nlohmann::json& body) {
  auto player = window.lock();
  if (!player) return;
  auto command = parseWindowCommand(body);
  if (!command) return;
  if (auto* mini = std::get_if<MiniHeight>(&*command)) {
    player->fitMiniMode(mini->height);
  } else if (auto* equalizer = std::get_if<EqualizerVisible>(&*command)) {
    player->setEqualizerPanelVisible(equalizer->visible);
  } else {
    switch (std::get<WindowAction>(*command)) {
      case WindowAction::toggleMiniMode: player->toggleMiniMode(); break;
      case WindowAction::minimize: player->minimizePlayer(); break;
      case WindowAction::close: player->close(); break;
      case WindowAction::toggleSystemAudio:
        // Both callbacks may be unset, and calling an empty std::function throws.
        if (toggleSystemAudio) toggleSystemAudio();
        break;
      case WindowAction::openLyrics:
        if (openLyrics) openLyrics();
        break;
    }
  }
}

}  // namespace quillmere::app
