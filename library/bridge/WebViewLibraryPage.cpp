#include "library/bridge/WebViewLibraryPage.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/web/WebView.hpp"

namespace quillmere::library {

namespace {

// Every argument below is a named object: g++ 12 destroys a temporary made
// inside a co_await expression twice.

// Holds the view only while the call starts, so a closed window ends the wait
// (the view fails its pending calls when it goes) instead of being kept alive.
asio::awaitable<void> call(std::weak_ptr<platform::WebView> weak, std::string body,
                           platform::JavaScriptArguments arguments) {
  // Named before the await: g++ 12 destroys a lambda made inside a co_await
  // expression twice.
  auto start = [weak](auto handler, std::string body, platform::JavaScriptArguments arguments) {
    auto view = weak.lock();
    if (!view) {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler)]() mutable {
        std::move(handler)(std::make_exception_ptr(platform::WebError("The web view was closed.")), nullptr);
      });
      return;
    }
    view->callFunction(std::move(body), std::move(arguments), std::move(handler));
  };
  auto operation = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, nlohmann::json)>(
      std::move(start), asio::use_awaitable, std::move(body), std::move(arguments));
  co_await std::move(operation);
}

}  // namespace

asio::awaitable<void> WebViewLibraryPage::update(platform::Utf8Text snapshot) {
  // WebKit converts a call's arguments on the main thread in one go, some
  // 100 ms for the 40 MB of 100,000 tracks: a large text goes in parts, one
  // call each, and the window answers between them. The page keeps the parts
  // until the last comes through `update`, parses the whole off its main
  // thread, and the call ends once the new list is in place.
  std::size_t at = 0;
  while (snapshot.size() - at > snapshotPartBytes) {
    platform::JavaScriptArguments part;
    auto piece = snapshot.piece(at, snapshotPartBytes);
    at += piece.size();
    part.set("part", std::move(piece));
    std::string body = "window.quillmereLibrary.takePart(part)";
    co_await call(view_, std::move(body), std::move(part));
  }
  platform::JavaScriptArguments arguments;
  arguments.set("snapshot", at == 0 ? std::move(snapshot) : snapshot.piece(at, snapshot.size() - at));
  std::string body = "return window.quillmereLibrary.update(snapshot)";
  co_await call(view_, std::move(body), std::move(arguments));
}

asio::awaitable<void> WebViewLibraryPage::beginRefresh() {
  std::string body = "window.quillmereLibrary.beginRefresh()";
  platform::JavaScriptArguments none;
  co_await call(view_, std::move(body), std::move(none));
}

void WebViewLibraryPage::fail(std::string message) {
  auto view = view_.lock();
  if (!view) return;
  platform::JavaScriptArguments arguments;
  arguments.set("message", std::move(message));
  view->callFunction("window.quillmereLibrary.fail(message)", std::move(arguments),
                     [](std::exception_ptr, nlohmann::json) {});
}

asio::awaitable<void> WebViewLibraryPage::progress(std::string folder, std::int64_t completed, std::int64_t total) {
  platform::JavaScriptArguments arguments;
  arguments.set("folder", std::move(folder)).set("completed", completed).set("total", total);
  std::string body = "window.quillmereLibrary.progress(folder, completed, total)";
  co_await call(view_, std::move(body), std::move(arguments));
}

asio::awaitable<void> WebViewLibraryPage::duplicateProgress(std::int64_t completed, std::int64_t total) {
  platform::JavaScriptArguments arguments;
  arguments.set("completed", completed).set("total", total);
  std::string body = "window.quillmereLibrary.duplicateProgress(completed, total)";
  co_await call(view_, std::move(body), std::move(arguments));
}

}  // namespace quillmere::library
