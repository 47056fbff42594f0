#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace quillmere::platform {
class Window;
}

namespace quillmere::library {

// The open panel of both bridges: one folder, shown on the player window.
//
// Threads: main thread only.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual void setWindow(std::weak_ptr<platform::Window>) {}
  // Nothing when there is no window, or the person cancelled.
  virtual asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string prompt) = 0;
};

}  // namespace quillmere::library
