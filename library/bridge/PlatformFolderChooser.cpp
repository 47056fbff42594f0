/*
 * Wraps the desktop's callback-style folder dialog as an awaitable. A window that is gone gives
 * the same empty result as a cancelled dialog, so callers cannot tell the two apart.
 */
#include "library/bridge/PlatformFolderChooser.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/ui/FileChoosers.hpp"

namespace quillmere::library {

asio::awaitable<std::optional<std::filesystem::path>> PlatformFolderChooser::chooseFolder(std::string prompt) {
  auto window = window_.lock();
  if (!window) co_return std::nullopt;
  // Named before the await: g++ 12 destroys a lambda made inside a co_await
  // expression twice.
  auto start = [window](auto handler, std::string prompt) {
    using Handler = decltype(handler);
    // The coroutine's handler can only be moved; holding it by shared_ptr lets the callback be
    // copied. It must be called once, since the call moves it out.
    auto held = std::make_shared<Handler>(std::move(handler));
    platform::chooseFolder(window, "", prompt, platform::musicFolder(), [held](std::optional<std::string> path) {
      // Posting resumes the coroutine on its own executor, after the dialog's callback has
      // returned, instead of inside it.
      auto executor = asio::get_associated_executor(*held);
      asio::post(executor, [held, path = std::move(path)]() mutable { std::move(*held)(std::move(path)); });
    });
  };
  auto operation = asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<std::string>)>(
      std::move(start), asio::use_awaitable, std::move(prompt));
  auto chosen = co_await std::move(operation);
  if (!chosen) co_return std::nullopt;
  co_return std::filesystem::path(*chosen);
}

}  // namespace quillmere::library
