#pragma once

#include <memory>

#include "extras/SystemAudioPlayer.hpp"
#include "platform/runtime/MainExecutor.hpp"

namespace quillmere::platform {
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::extras {

// The player window and its web view, held weakly. The hook is an async call
// in the page world with named arguments (levels as JSON text, starting as a
// number: WebKit takes no lists or booleans there), never script text.
class WebViewSystemAudioPlayer final : public SystemAudioPlayer {
 public:
  WebViewSystemAudioPlayer(platform::MainThreadExecutor main, std::weak_ptr<platform::Window> window,
                           std::weak_ptr<platform::WebView> view);

  bool pageExists() const override { return !view_.expired(); }
  std::string pageURL() const override;
  bool pageOnScreen() const override;
  void callHook(const std::optional<Levels>& levels, bool starting, std::function<void()> done) override;
  bool windowExists() const override;
  void showAlert(const std::string& message, const std::string& informative) override;

 private:
  platform::MainThreadExecutor main_;
  std::weak_ptr<platform::Window> window_;
  std::weak_ptr<platform::WebView> view_;
};

}  // namespace quillmere::extras
