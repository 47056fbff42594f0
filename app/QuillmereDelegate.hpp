#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/AppSettings.hpp"
#include "bridges/BridgeFactories.hpp"
#include "app/NavigationPolicy.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/UserDefaults.hpp"

typedef struct _GtkApplication GtkApplication;

namespace quillmere::platform {
class AppMenu;
class FrameStore;
class WebView;
}  // namespace quillmere::platform

namespace quillmere::server {
class PlayerServer;
}

namespace quillmere::app {

class LyricsWindow;
class PlayerWindow;
class PlayerWindowControls;
class UpdateChecker;

// The hub of the program: it makes the long-lived bridges, builds the menus,
// starts the page server, opens the player once the server listens, answers
// sign-in callbacks and deep links, and shuts the pieces down in a fixed order.
//
// Threads: main thread only; the server's state changes hop here.
class QuillmereDelegate : public std::enable_shared_from_this<QuillmereDelegate> {
 public:
  struct Setup {
    GtkApplication* application = nullptr;
    platform::Runtime* runtime = nullptr;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Where the page files are; a failure here is the start-up error.
    std::function<std::filesystem::path()> pageFolder;
    std::uint16_t port = 41973;
    AppSettings settings;
    bridges::BridgeFactories bridges;
    std::string runningVersion;
    // Ends the program (the application's quit).
    std::function<void()> quit;
  };

  static std::shared_ptr<QuillmereDelegate> create(Setup setup);
  ~QuillmereDelegate();

  void applicationDidFinishLaunching();
  void openPlayer();
  void applicationWillTerminate();
  void openURLs(const std::vector<std::string>& urls);
  void showStartupError(const std::string& description);
  // The application was activated again (a second launch without URLs).
  void activate();

  void openLyrics();
  void closePlayer();
  void openSettings();
  void openAbout();
  void toggleAlwaysOnTop();
  void toggleSystemAudioSpectrum();

  const std::string& origin() const { return origin_; }
  const std::shared_ptr<PlayerWindow>& playerWindow() const { return window_; }
  const std::shared_ptr<LyricsWindow>& lyricsWindow() const { return lyricsWindow_; }
  platform::AppMenu* menu() const { return menu_.get(); }
  UpdateChecker& updates() const { return *updates_; }

 private:
  explicit QuillmereDelegate(Setup setup);
  void construct();
  void buildMenus();
  bool authorizationCallback(const std::string& url);
  void listenerStateChanged(bool ready, std::error_code error);
  platform::NavigationVerdict decide(const platform::NavigationAction& action) const;
  void registerBridge(platform::WebView& view, const std::string& name, bool withReply,
                      const std::shared_ptr<bridges::PageBridge>& bridge);
  void chooseFilesForPage(bool multiple, std::function<void(std::vector<std::string>)> done);
  void restorePlayerFrame();
  std::shared_ptr<platform::WebView> focusedView() const;
  // The visualizer's menu item, held weakly (the visualizer keeps it while it starts).
  bridges::SystemAudioVisualizer::SetItemState systemAudioItem();

  Setup setup_;
  std::string origin_;
  std::string lyricsURL_;
  platform::MainExecutor main_;
  std::shared_ptr<server::PlayerServer> server_;
  std::shared_ptr<PlayerWindow> window_;
  std::shared_ptr<LyricsWindow> lyricsWindow_;
  std::shared_ptr<bridges::TidalBridge> tidal_;
  std::shared_ptr<bridges::SpotifyBridge> spotify_;
  std::shared_ptr<bridges::CastBridge> chromecast_;
  std::shared_ptr<UpdateChecker> updates_;
  std::shared_ptr<bridges::SystemAudioVisualizer> systemAudio_;
  std::vector<std::shared_ptr<bridges::PageBridge>> pageBridges_;
  std::shared_ptr<PlayerWindowControls> controls_;
  std::shared_ptr<platform::FrameStore> frames_;
  std::unique_ptr<platform::AppMenu> menu_;
  bool startupFailed_ = false;
  bool terminated_ = false;
};

}  // namespace quillmere::app
