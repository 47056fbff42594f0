#include "library/bridge/LibraryBridges.hpp"

#include <gio/gio.h>

#include "library/AssetTrackFileReader.hpp"
#include "library/FileUrl.hpp"
#include "library/MusicLibrary.hpp"
#include "library/bridge/FolderBrowserBridge.hpp"
#include "library/bridge/LibraryBridge.hpp"
#include "library/bridge/MusicLibraryStore.hpp"
#include "library/bridge/PlatformFolderChooser.hpp"
#include "library/bridge/WebViewLibraryPage.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::library {

bool showFolderOnDesktop(const std::filesystem::path& folder) {
  const std::string uri = fileUrlText(folder.native(), true);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  // GLib sets the error only when the launch fails, and the caller owns it. It is freed unread, so
  // the return value is the whole report.
  if (error) g_error_free(error);
  return launched;
}

void addLibraryBridges(bridges::BridgeFactories& factories, LibraryBridgeServices services) {
  auto shared = std::make_shared<LibraryBridgeServices>(std::move(services));
  if (!shared->clock) shared->clock = std::make_shared<platform::SystemBootClock>();
  if (!shared->showFolder) shared->showFolder = showFolderOnDesktop;

  factories.library = [shared](const std::string& origin, const std::string& mediaRoot,
                               std::function<void(bridges::MediaMap)> updateMediaFiles) -> std::shared_ptr<bridges::PageBridge> {
    LibraryBridge::Environment environment;
    environment.main = shared->main;
    environment.workers = shared->runtime->workerExecutor();
    environment.defaults = shared->defaults;
    environment.clock = shared->clock;
    environment.chooser = shared->chooser ? shared->chooser : std::make_shared<PlatformFolderChooser>();
    environment.openStore = [shared]() -> std::shared_ptr<LibraryStore> {
      MusicLibrary::Options options;
      options.readerFor = [](const std::filesystem::path& artwork) -> std::shared_ptr<const TrackFileReader> {
        return std::make_shared<AssetTrackFileReader>(artwork);
      };
      options.clock = shared->clock;
      return std::make_shared<MusicLibraryStore>(
          MusicLibrary::open(shared->libraryDirectory(), *shared->runtime, std::move(options)));
    };
    environment.pageFor = [](const platform::WebView& view) -> std::shared_ptr<LibraryPage> {
      auto held = std::const_pointer_cast<platform::WebView>(view.shared_from_this());
      return std::make_shared<WebViewLibraryPage>(held);
    };
    return LibraryBridge::create(origin, mediaRoot, std::move(updateMediaFiles), std::move(environment));
  };

  factories.folderBrowser = [shared](const std::string& origin, const std::string& mediaRoot,
                                     std::function<void(const bridges::MediaMap&)> registerMedia)
      -> std::shared_ptr<bridges::PageBridge> {
    FolderBrowserBridge::Environment environment;
    environment.main = shared->main;
    environment.workers = shared->runtime->workerExecutor();
    environment.chooser = shared->chooser ? shared->chooser : std::make_shared<PlatformFolderChooser>();
    environment.showFolder = shared->showFolder;
    return FolderBrowserBridge::create(origin, mediaRoot, std::move(registerMedia), std::move(environment));
  };
}

}  // namespace quillmere::library
