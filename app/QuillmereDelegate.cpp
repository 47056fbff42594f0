#include "app/QuillmereDelegate.hpp"

#include <asio/post.hpp>
#include <algorithm>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/LyricsWindow.hpp"
#include "app/PlayerWindow.hpp"
#include "app/PlayerWindowControls.hpp"
#include "app/QuillmereRelease.hpp"
#include "app/UpdateChecker.hpp"
#include "app/UpdateService.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/Url.hpp"
#include "platform/ui/Alert.hpp"
#include "platform/ui/AppMenu.hpp"
#include "platform/ui/FileChoosers.hpp"
#include "platform/ui/FrameStore.hpp"
#include "platform/ui/OutsideLinks.hpp"
#include "platform/web/WebView.hpp"
#include "server/PlayerServer.hpp"

namespace quillmere::app {

namespace {

// The page's settings dialog; the program only opens it.
constexpr const char* settingsScript =
    "(() => {\n    const dialog = document.getElementById('skins-dialog');\n    if (dialog && !dialog.open) "
    "dialog.showModal();\n})()";

// The compact name is tried first and is the one autosave writes to; the older name is just read,
// as a fallback.
constexpr const char* compactFrameName = "QuillmereCompactWindow";
constexpr const char* olderFrameName = "QuillmereWindow";

}  // namespace

std::shared_ptr<QuillmereDelegate> QuillmereDelegate::create(Setup setup) {
  auto delegate = std::shared_ptr<QuillmereDelegate>(new QuillmereDelegate(std::move(setup)));
  delegate->construct();
  return delegate;
}

// The initializers build on one another, so the members must stay declared in the order setup_,
// origin_, lyricsURL_. With port 41973 the origin ends in ":41973/", and its trailing slash is
// what lets "lyrics.html" be appended directly.
QuillmereDelegate::QuillmereDelegate(Setup setup)
    : setup_(std::move(setup)),
      origin_("http://127.0.0.1:" + std::to_string(setup_.port) + "/"),
      lyricsURL_(origin_ + "lyrics.html") {}

// Defined here because the header merely forward-declares AppMenu, and destroying the unique_ptr
// to it needs the complete type.
QuillmereDelegate::~QuillmereDelegate() = default;

void QuillmereDelegate::construct() {
  frames_ = std::make_shared<platform::FrameStore>(setup_.defaults);
  if (setup_.bridges.tidal) tidal_ = setup_.bridges.tidal(origin_);
  if (setup_.bridges.spotify) spotify_ = setup_.bridges.spotify(origin_);

  UpdateChecker::Setup updates;
  updates.defaults = setup_.defaults;
  updates.main = main_;
  updates.runningVersion = setup_.runningVersion;
  updates.site = QuillmereRelease::siteFrom(setup_.defaults->stringValue(AppSettings::updateSiteKey), setup_.settings.site);
  auto client = std::make_shared<platform::HttpClient>(setup_.runtime->makeStrand());
  const auto timeout = updates.timing.requestTimeout;
  updates.latest = [client, site = updates.site, timeout]() { return latestReleaseVersion(*client, site, timeout); };
  updates.openOutside = [](const std::string& url) { platform::openOutside(url); };
  updates_ = std::make_shared<UpdateChecker>(std::move(updates));

  if (setup_.bridges.systemAudio) systemAudio_ = setup_.bridges.systemAudio(origin_);
}

void QuillmereDelegate::applicationDidFinishLaunching() {
  buildMenus();
  std::filesystem::path folder;
  try {
    folder = setup_.pageFolder();
  } catch (const std::exception& error) {
    showStartupError(error.what());
    return;
  }
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();
  try {
    server_ = server::PlayerServer::create(
        *setup_.runtime, folder, main_,
        [weak](const std::string& url) {
          auto self = weak.lock();
          return self && self->authorizationCallback(url);
        },
        setup_.port);
  } catch (const std::exception& error) {
    showStartupError(error.what());
    return;
  }
  auto main = main_;
  server_->start([weak, main](server::PlayerServer::ListenerState state, std::error_code error) {
    asio::post(main, [weak, state, error] {
      if (auto self = weak.lock()) self->listenerStateChanged(state == server::PlayerServer::ListenerState::ready, error);
    });
  });
}

// Any state other than ready counts as a failure, with a fixed text when no error code came along.
// A second ready is harmless, because openPlayer() returns once a window exists.
void QuillmereDelegate::listenerStateChanged(bool ready, std::error_code error) {
  if (ready) {
    openPlayer();
  } else {
    showStartupError(error ? error.message() : "The page server stopped listening.");
  }
}

// The path picks the bridge: "/tidal/callback" goes to Tidal, and anything else, including a URL
// that does not parse, goes to Spotify. The result is false if the chosen bridge was not made.
bool QuillmereDelegate::authorizationCallback(const std::string& url) {
  auto parsed = platform::Url::parse(url);
  if (parsed && parsed->path() == "/tidal/callback") return tidal_ && tidal_->receiveAuthorizationCallback(url);
  return spotify_ && spotify_->receiveAuthorizationCallback(url);
}

void QuillmereDelegate::showStartupError(const std::string& description) {
  // The first failure wins. The flag also stops openPlayer(), so a late ready state cannot open a
  // window behind the alert.
  if (startupFailed_) return;
  startupFailed_ = true;
  platform::AlertSpec spec;
  spec.message = "Quillmere couldn\u2019t start";
  spec.informative = description;
  spec.buttons = {"Quit"};
  spec.escapeButton = 0;
  spec.style = platform::AlertSpec::Style::warning;
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();
  // The button index is ignored: however the alert is answered, the program quits. Without a
  // player window the alert has no parent.
  platform::showAlert(window_ ? window_->sharedWindow() : nullptr, spec, [weak](int) {
    if (auto self = weak.lock(); self && self->setup_.quit) self->setup_.quit();
  });
}

void QuillmereDelegate::registerBridge(platform::WebView& view, const std::string& name, bool withReply,
                                       const std::shared_ptr<bridges::PageBridge>& bridge) {
  if (!bridge) return;
  pageBridges_.push_back(bridge);
  std::weak_ptr<bridges::PageBridge> weak = bridge;
  auto check = [weak](const platform::WebView& sender) {
    auto target = weak.lock();
    return target && target->acceptsSender(sender);
  };
  if (withReply) {
    view.addBridgeWithReply(
        name, check,
        [weak](const nlohmann::json& body, platform::BridgeReply reply) {
          if (auto target = weak.lock()) target->receive(body, std::move(reply));
        },
        bridge->refusalText());
  } else {
    view.addBridge(name, check, [weak](const nlohmann::json& body) {
      if (auto target = weak.lock()) target->receive(body);
    });
  }
}

void QuillmereDelegate::openPlayer() {
  if (window_ || startupFailed_) return;
  platform::WebView::Options viewOptions;
  viewOptions.throttleWhenHidden = false;
  auto view = platform::WebView::create(viewOptions);
  view->setAllowedUrl(origin_);
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();

  controls_ = std::make_shared<PlayerWindowControls>();
  controls_->toggleSystemAudio = [weak] {
    if (auto self = weak.lock()) self->toggleSystemAudioSpectrum();
  };
  controls_->openLyrics = [weak] {
    if (auto self = weak.lock()) self->openLyrics();
  };
  std::weak_ptr<PlayerWindowControls> controls = controls_;
  view->addBridge(
      "playerWindow",
      [controls](const platform::WebView& sender) {
        auto target = controls.lock();
        return target && target->acceptsSender(sender);
      },
      [controls](const nlohmann::json& body) {
        // Commands may close the window (and the view delivering this): later.
        auto* held = new std::pair<std::weak_ptr<PlayerWindowControls>, nlohmann::json>(controls, body);
        g_idle_add_once(
            [](gpointer data) {
              std::unique_ptr<std::pair<std::weak_ptr<PlayerWindowControls>, nlohmann::json>> message(
                  static_cast<std::pair<std::weak_ptr<PlayerWindowControls>, nlohmann::json>*>(data));
              if (auto target = message->first.lock()) target->receive(message->second);
            },
            held);
      });

  std::shared_ptr<bridges::PageBridge> library, folderBrowser, radio, youtube;
  if (server_) {
    std::weak_ptr<server::PlayerServer> weakServer = server_;
    if (setup_.bridges.library) {
      library = setup_.bridges.library(origin_, server_->mediaRoot(), [weakServer](bridges::MediaMap files) {
        if (auto server = weakServer.lock()) server->setMediaFiles(std::move(files));
      });
    }
    registerBridge(*view, "musicLibrary", false, library);
    if (setup_.bridges.folderBrowser) {
      folderBrowser = setup_.bridges.folderBrowser(origin_, server_->folderMediaRoot(), [weakServer](const bridges::MediaMap& files) {
        if (auto server = weakServer.lock()) server->addFolderMedia(files);
      });
    }
    registerBridge(*view, "folderBrowser", true, folderBrowser);
    registerBridge(*view, "spotifyRemote", true, spotify_);
    registerBridge(*view, "tidalRemote", true, tidal_);
    if (setup_.bridges.chromecast) {
      // The Cast bridge alone holds the server strongly, through these three.
      auto server = server_;
      bridges::CastServices services;
      services.registeredFile = [server](const std::string& url) { return server->castSource(url); };
      services.shareFile = [server](std::filesystem::path file, std::string type, asio::ip::address host) {
        return server->shareForCast(std::move(file), std::move(type), host);
      };
      services.stopShare = [server](const std::shared_ptr<server::CastFileShare>& share) { server->stopCastShare(share); };
      chromecast_ = setup_.bridges.chromecast(origin_, std::move(services));
    }
    registerBridge(*view, "chromecast", true, chromecast_);
    if (setup_.bridges.radioNowPlaying) radio = setup_.bridges.radioNowPlaying(origin_);
    registerBridge(*view, "radioNowPlaying", false, radio);
    if (setup_.bridges.youtubeEmbed) youtube = setup_.bridges.youtubeEmbed(origin_);
    registerBridge(*view, "youtubeEmbed", false, youtube);
  }
  // The one user script: the relay, with the page's desktop marks.
  view->installRelay(true);
  view->setNavigationPolicy([weak](const platform::NavigationAction& action) {
    auto self = weak.lock();
    return self ? self->decide(action) : platform::NavigationVerdict{};
  });
  view->setFileChooser([weak](bool multiple, std::function<void(std::vector<std::string>)> done) {
    auto self = weak.lock();
    if (!self) {
      done({});
      return;
    }
    self->chooseFilesForPage(multiple, std::move(done));
  });

  window_ = PlayerWindow::create(setup_.application, view);
  window_->setBeforeClose([weak] {
    if (auto self = weak.lock(); self && self->lyricsWindow_) self->lyricsWindow_->close();
  });
  std::weak_ptr<platform::Window> weakWindow = window_->sharedWindow();
  controls_->window = window_;
  for (const auto& bridge : {library, folderBrowser, radio, youtube}) {
    if (bridge) bridge->setWindow(weakWindow);
  }
  if (spotify_) spotify_->setWindow(weakWindow);
  if (tidal_) tidal_->setWindow(weakWindow);
  if (chromecast_) chromecast_->setWindow(weakWindow);
  if (spotify_) {
    std::weak_ptr<PlayerWindow> weakPlayer = window_;
    spotify_->setAutomaticSpectrumActive([weak, weakPlayer](bool active) {
      auto self = weak.lock();
      auto player = weakPlayer.lock();
      if (!self || !player || !player->webView() || !self->systemAudio_ || !self->menu_) return;
      self->systemAudio_->setSpotifyActive(active, self->systemAudioItem(), player->sharedWindow(),
                                           player->webView());
    });
  }
  window_->window().setSecondaryClickInStrip([weak](double x, double y) {
    auto self = weak.lock();
    if (self && self->window_ && self->menu_) self->menu_->popup(self->window_->window(), x, y);
  });

  restorePlayerFrame();
  window_->window().setFrameAutosaveName(frames_, compactFrameName);
  view->load(origin_, std::chrono::seconds(60));
  window_->window().present();
  updates_->start(window_->sharedWindow());
}

void QuillmereDelegate::restorePlayerFrame() {
  auto& window = window_->window();
  window.center();
  if (window.restoreFrame(*frames_, compactFrameName)) return;
  auto older = frames_->load(olderFrameName);
  if (!older) return;
  if (older->size.width <= PlayerWindow::contentSize.width) {
    window.restoreFrame(*frames_, olderFrameName);
    return;
  }
  // A frame of the wider player of old: narrowed, origin and height kept, and
  // brought onto the screen.
  const auto area = window.visibleArea();
  if (older->x && older->y) {
    platform::Rect frame{*older->x, *older->y, PlayerWindow::contentSize.width, older->size.height};
    window.setFrame(area ? platform::constrainToScreen(frame, *area) : frame);
  } else {
    platform::Size size{PlayerWindow::contentSize.width, older->size.height};
    if (area) size.height = std::min(size.height, area->height);
    window.setSize(size);
  }
}

platform::NavigationVerdict QuillmereDelegate::decide(const platform::NavigationAction& action) const {
  NavigationContext context;
  context.origin = origin_;
  context.supportEmail = setup_.settings.supportEmail;
  context.videoEmbedHost = setup_.settings.videoEmbedHost;
  context.spotifyWebHost = setup_.settings.spotifyWebHost;
  context.canOpen = [](const std::string& deepLink) {
    // The scheme is the text before the first colon, so "spotify:track:1" asks for a handler of
    // "spotify".
    return platform::hasHandlerForScheme(deepLink.substr(0, deepLink.find(':')));
  };
  auto outcome = decideNavigation(action, context);
  platform::NavigationVerdict verdict{outcome.decision, {}};
  // Opening the link is handed back as an effect instead of being done here. The URL is copied
  // into it because outcome ends with this function.
  if (outcome.openOutside) verdict.effect = [url = *outcome.openOutside] { platform::openOutside(url); };
  return verdict;
}

void QuillmereDelegate::chooseFilesForPage(bool multiple, std::function<void(std::vector<std::string>)> done) {
  // The view passes on only a click on a file input of its main frame; that
  // frame must show a page of the origin.
  if (!window_ || window_->window().closed() || !window_->webView() ||
      !isPlayerURL(window_->webView()->uri(), origin_)) {
    // done is called on this path too, so the page's request does not hang.
    done({});
    return;
  }
  platform::chooseFiles(window_->sharedWindow(), multiple, "Open", std::move(done));
}

void QuillmereDelegate::openLyrics() {
  // There is at most one lyrics window; asking again brings the existing one forward.
  if (lyricsWindow_) {
    lyricsWindow_->window().present();
    return;
  }
  if (!window_ || window_->window().closed()) return;
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();
  LyricsWindow::Setup setup;
  setup.application = setup_.application;
  setup.lyricsURL = lyricsURL_;
  setup.navigationPolicy = [weak](const platform::NavigationAction& action) {
    auto self = weak.lock();
    return self ? self->decide(action) : platform::NavigationVerdict{};
  };
  setup.frames = frames_;
  setup.playerFrame = window_->window().frame();
  setup.closed = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Released later: the closing window may still be on the stack.
    auto closing = std::move(self->lyricsWindow_);
    // With the member empty, the next openLyrics() makes a new window. The last reference held
    // here moves to the heap and is dropped by the idle callback, after the current event has been
    // handled.
    self->lyricsWindow_.reset();
    g_idle_add_once([](gpointer data) { delete static_cast<std::shared_ptr<LyricsWindow>*>(data); },
                    new std::shared_ptr<LyricsWindow>(std::move(closing)));
  };
  lyricsWindow_ = LyricsWindow::open(std::move(setup));
}

// One close command serves both windows: it goes to the lyrics window while that is active, and
// otherwise to the player.
void QuillmereDelegate::closePlayer() {
  if (lyricsWindow_ && lyricsWindow_->window().active()) {
    lyricsWindow_->close();
    return;
  }
  if (window_) window_->close();
}

void QuillmereDelegate::openSettings() {
  // The script looks up an element of the player page, so it is not run if the view shows
  // something else.
  if (!window_ || !window_->webView() || !isPlayerURL(window_->webView()->uri(), origin_)) return;
  window_->webView()->evaluateFixedScript(settingsScript);
}

void QuillmereDelegate::toggleAlwaysOnTop() {
  if (!window_ || window_->window().closed()) return;
  const bool above = !window_->window().keepAbove();
  window_->window().setKeepAbove(above);
  if (menu_) menu_->setChecked("always-on-top", above);
}

void QuillmereDelegate::toggleSystemAudioSpectrum() {
  if (!window_ || !window_->webView() || !systemAudio_ || !menu_) return;
  systemAudio_->toggle(systemAudioItem(), window_->sharedWindow(), window_->webView());
}

void QuillmereDelegate::activate() {
  // An active lyrics window keeps the front; otherwise the player is raised.
  if (lyricsWindow_ && lyricsWindow_->window().active()) return;
  if (window_) window_->window().present();
}

void QuillmereDelegate::openURLs(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    auto colon = url.find(':');
    // Other schemes and texts without a colon are skipped. The loop ends at the first URL the
    // Spotify bridge accepts, so later ones are not delivered.
    if (colon == std::string::npos || url.substr(0, colon) != "quillmere-spotify") continue;
    if (spotify_ && spotify_->receiveAuthorizationCallback(url)) break;
  }
}

void QuillmereDelegate::applicationWillTerminate() {
  // Shutdown runs once; a second call returns here. Audio, casting and update checks stop first,
  // then the frames are saved, and the server goes last, since the Cast bridge's services call
  // into it.
  if (terminated_) return;
  terminated_ = true;
  if (systemAudio_) systemAudio_->stop();
  if (chromecast_) chromecast_->close();
  updates_->stop();
  // Leaving mini mode first makes saveFrame() store the regular height instead of the short strip.
  if (window_ && !window_->window().closed() && window_->inMiniMode()) window_->toggleMiniMode();
  if (window_) window_->window().saveFrame();
  if (lyricsWindow_) lyricsWindow_->window().saveFrame();
  if (server_) server_->stop();
}

// Gives the Edit commands their target: the lyrics view while its window is active, otherwise the
// player's view, or null before the player opens.
std::shared_ptr<platform::WebView> QuillmereDelegate::focusedView() const {
  if (lyricsWindow_ && lyricsWindow_->window().active()) return lyricsWindow_->webView();
  return window_ ? window_->webView() : nullptr;
}

}  // namespace quillmere::app
