#pragma once

#include <memory>

#include "bridges/BridgeFactories.hpp"
#include "extras/SystemAudioSpectrum.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::extras {

// The visualizer as the shell holds it: the shell's window and web view are
// handed on as a WebViewSystemAudioPlayer.
class SystemAudioBridge final : public bridges::SystemAudioVisualizer {
 public:
  SystemAudioBridge(platform::MainThreadExecutor main, std::shared_ptr<SystemAudioSpectrum> spectrum)
      : main_(std::move(main)), spectrum_(std::move(spectrum)) {}

  void toggle(const SetItemState& setItemState, std::shared_ptr<platform::Window> window,
              std::shared_ptr<platform::WebView> view) override;
  void stop() override { spectrum_->stop(); }
  void setSpotifyActive(bool active, const SetItemState& setItemState,
                        std::shared_ptr<platform::Window> window,
                        std::shared_ptr<platform::WebView> view) override;

 private:
  std::shared_ptr<SystemAudioPlayer> playerOf(std::shared_ptr<platform::Window> window,
                                              std::shared_ptr<platform::WebView> view) const;

  platform::MainThreadExecutor main_;
  std::shared_ptr<SystemAudioSpectrum> spectrum_;
};

struct SystemAudioServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the visualizer
  // The tap on the default output's monitor when absent; tests bring their own.
  std::function<std::unique_ptr<SystemAudioTap>()> makeTap;
};

// Fills the "systemAudio" factory: the visualizer on the default output's monitor.
void addSystemAudioVisualizer(bridges::BridgeFactories& factories, SystemAudioServices services);

}  // namespace quillmere::extras
