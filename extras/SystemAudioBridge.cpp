#include "extras/SystemAudioBridge.hpp"

#include "extras/WebViewSystemAudioPlayer.hpp"

namespace quillmere::extras {

void SystemAudioBridge::toggle(const SetItemState& setItemState, std::shared_ptr<platform::Window> window,
                               std::shared_ptr<platform::WebView> view) {
  spectrum_->toggle(setItemState, playerOf(std::move(window), std::move(view)));
}

void SystemAudioBridge::setSpotifyActive(bool active, const SetItemState& setItemState,
                                         std::shared_ptr<platform::Window> window,
                                         std::shared_ptr<platform::WebView> view) {
  spectrum_->setSpotifyActive(active, setItemState, playerOf(std::move(window), std::move(view)));
}

std::shared_ptr<SystemAudioPlayer> SystemAudioBridge::playerOf(
    std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> view) const {
  return std::make_shared<WebViewSystemAudioPlayer>(main_, window, view);
}

void addSystemAudioVisualizer(bridges::BridgeFactories& factories, SystemAudioServices services) {
  factories.systemAudio =
      [services](const std::string& origin) -> std::shared_ptr<bridges::SystemAudioVisualizer> {
    SystemAudioSpectrum::Environment environment;
    environment.main = services.main;
    environment.workers = services.runtime->workerExecutor();
    environment.makeTap = services.makeTap;
    if (!environment.makeTap) {
      environment.makeTap = [] { return std::make_unique<SystemAudioTap>(SystemAudioTap::systemCapture()); };
    }
    return std::make_shared<SystemAudioBridge>(services.main,
                                               SystemAudioSpectrum::create(origin, std::move(environment)));
  };
}

}  // namespace quillmere::extras
