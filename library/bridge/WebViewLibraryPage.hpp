#pragma once

#include <cstddef>
#include <memory>

#include "library/bridge/LibraryPage.hpp"

namespace quillmere::platform {
class WebView;
}

namespace quillmere::library {

// The hooks of `window.quillmereLibrary`, called as async functions in the
// page world with named arguments; values never enter the script text. The
// view is held weakly: a call on a view that is gone, or whose web process
// ends before answering, resumes with platform::WebError.
class WebViewLibraryPage final : public LibraryPage {
 public:
  explicit WebViewLibraryPage(std::weak_ptr<platform::WebView> view) : view_(std::move(view)) {}

  bool alive() const override { return !view_.expired(); }
  asio::awaitable<void> update(platform::Utf8Text snapshot) override;

  // The largest part of a snapshot text that one call carries.
  static constexpr std::size_t snapshotPartBytes = 4 << 20;
  asio::awaitable<void> beginRefresh() override;
  void fail(std::string message) override;
  asio::awaitable<void> progress(std::string folder, std::int64_t completed, std::int64_t total) override;
  asio::awaitable<void> duplicateProgress(std::int64_t completed, std::int64_t total) override;

 private:
  std::weak_ptr<platform::WebView> view_;
};

}  // namespace quillmere::library
