#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "bridges/BridgeFactories.hpp"
#include "library/bridge/FolderChooser.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::library {

// What the program gives the library's two bridges.
struct LibraryBridgeServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the bridges
  std::shared_ptr<platform::UserDefaults> defaults;
  // Where "Library.json" and "Artwork" live; applicationDataFolder() in the program.
  std::function<std::filesystem::path()> libraryDirectory;
  // The desktop's chooser when absent; tests answer it themselves.
  std::shared_ptr<FolderChooser> chooser;
  std::shared_ptr<platform::Clock> clock;  // the boot clock when absent
  // The desktop's file manager when absent.
  std::function<bool(const std::filesystem::path&)> showFolder;
};

// Fills the "musicLibrary" and "folderBrowser" factories.
void addLibraryBridges(bridges::BridgeFactories& factories, LibraryBridgeServices services);

// Opens `folder` in the desktop's file manager; false when none took it.
bool showFolderOnDesktop(const std::filesystem::path& folder);

}  // namespace quillmere::library
