#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "platform/text/Utf8Text.hpp"

namespace quillmere::library {

// The page hooks of `window.quillmereLibrary` on one web view. The awaited
// calls throw when the page's script fails or its view or web process is gone,
// so an operation never waits for a page that cannot answer.
//
// Threads: main thread only.
class LibraryPage {
 public:
  virtual ~LibraryPage() = default;
  // Whether the web view still exists (the automatic refresh holds it weakly).
  virtual bool alive() const = 0;
  // Resumes once the page has taken the snapshot in (it parses and sorts it
  // off its main thread), or when that fails.
  virtual asio::awaitable<void> update(platform::Utf8Text snapshot) = 0;
  virtual asio::awaitable<void> beginRefresh() = 0;
  // Not awaited: its outcome is never observed.
  virtual void fail(std::string message) = 0;
  // -1 stands for a total still being counted.
  virtual asio::awaitable<void> progress(std::string folder, std::int64_t completed, std::int64_t total) = 0;
  virtual asio::awaitable<void> duplicateProgress(std::int64_t completed, std::int64_t total) = 0;
};

}  // namespace quillmere::library
