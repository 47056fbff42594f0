#include "extras/WebViewSystemAudioPlayer.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "platform/ui/Alert.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::extras {

namespace {

constexpr const char* hookCall = "window.quillmereSystemAudio?.(JSON.parse(levels), starting !== 0);";

}  // namespace

WebViewSystemAudioPlayer::WebViewSystemAudioPlayer(platform::MainThreadExecutor main,
                                                   std::weak_ptr<platform::Window> window,
                                                   std::weak_ptr<platform::WebView> view)
    : main_(std::move(main)), window_(std::move(window)), view_(std::move(view)) {}

std::string WebViewSystemAudioPlayer::pageURL() const {
  auto view = view_.lock();
  return view ? view->uri() : std::string();
}

bool WebViewSystemAudioPlayer::pageOnScreen() const {
  auto window = window_.lock();
  auto view = view_.lock();
  return window && view && !window->closed() && window->contains(*view) && !window->minimized();
}

void WebViewSystemAudioPlayer::callHook(const std::optional<Levels>& levels, bool starting,
                                        std::function<void()> done) {
  auto view = view_.lock();
  if (!view) {
    asio::post(main_, std::move(done));
    return;
  }
  platform::JavaScriptArguments arguments;
  arguments.set("levels", levels ? nlohmann::json(*levels).dump() : std::string("null"))
      .set("starting", starting ? 1 : 0);
  // Bound to the main executor: the view resumes a plain function on asio's
  // system executor, which is not the main thread.
  view->callFunction(
      hookCall, std::move(arguments),
      asio::bind_executor(main_, [done = std::move(done)](std::exception_ptr, nlohmann::json) { done(); }));
}

bool WebViewSystemAudioPlayer::windowExists() const {
  auto window = window_.lock();
  return window && !window->closed();
}

void WebViewSystemAudioPlayer::showAlert(const std::string& message, const std::string& informative) {
  platform::AlertSpec spec;
  spec.message = message;
  spec.informative = informative;
  spec.buttons = {"OK"};
  spec.escapeButton = 0;
  spec.style = platform::AlertSpec::Style::warning;
  platform::showAlert(window_.lock(), spec, [](int) {});
}

}  // namespace quillmere::extras
