#pragma once

#include "library/bridge/FolderChooser.hpp"

namespace quillmere::library {

// The desktop's folder chooser, modal on the player window (GTK has no
// sheets), starting in the person's music folder.
class PlatformFolderChooser final : public FolderChooser {
 public:
  void setWindow(std::weak_ptr<platform::Window> window) override { window_ = std::move(window); }
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string prompt) override;

 private:
  std::weak_ptr<platform::Window> window_;
};

}  // namespace quillmere::library
