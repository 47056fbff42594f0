#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/LyricsWindow.hpp"
#include "app/PageFolder.hpp"
#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "app/UpdateChecker.hpp"
#include "platform/ui/AppMenu.hpp"
#include "platform/ui/FrameStore.hpp"
#include "platform/ui/IconFolders.hpp"
#include "platform/web/WebView.hpp"
#include "support/Dialogs.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using testing::runOnMain;
using testing::spinFor;
using testing::spinUntil;

// Port 0 lets the system pick a free port. The acceptor closes on return, which frees the number
// for the delegate to listen on.
std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// True when something is listening on the port. Tests use it to see the delegate's server come up
// and go away.
bool connects(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

class Delegate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::initGtkOnce();
    folder = std::filesystem::temp_directory_path() /
             ("delegate-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<platform::UserDefaults>(folder);
    // No update request leaves the machine: the service is a closed local port.
    defaults->setString(AppSettings::updateSiteKey, "http://127.0.0.1:9/");
    port = freePort();
  }
  void TearDown() override {
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    spinFor(100ms);
    std::filesystem::remove_all(folder);
  }
  void launch(std::function<std::filesystem::path()> pages = [] { return std::filesystem::path(QUILLMERE_TEST_PLAYER_FOLDER); }) {
    QuillmereDelegate::Setup setup;
    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = std::move(pages);
    setup.port = port;
    setup.runningVersion = "0.1.0";
    setup.quit = [this] { ++quits; };
    setup.bridges = bridges;
    delegate = QuillmereDelegate::create(std::move(setup));
    delegate->applicationDidFinishLaunching();
  }
  // The player page loaded with its bridge function and the relay's mark.
  bool playerReady() {
    if (!spinUntil([&] { return delegate->playerWindow() != nullptr; })) return false;
    return spinUntil([&] {
      auto ready = runOnMain<nlohmann::json>([&] {
        return delegate->playerWindow()->webView()->callFunction(
            "return document.readyState === 'complete' && !!window.quillmereBridge && "
            "document.documentElement.classList.contains('mac-app');",
            {});
      });
      return ready.value && *ready.value == true;
    });
  }
  testing::Outcome<nlohmann::json> post(const std::shared_ptr<platform::WebView>& view, const std::string& name,
                                        const nlohmann::json& body) {
    return runOnMain<nlohmann::json>([&] {
      return view->callFunction("return await window.quillmereBridge.post(name, JSON.parse(body));",
                                platform::JavaScriptArguments().set("name", name).set("body", body.dump()));
    });
  }
  int height() { return delegate->playerWindow()->window().frame().height; }

  std::filesystem::path folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  platform::Runtime runtime{2, 2};
  std::uint16_t port = 0;
  std::shared_ptr<QuillmereDelegate> delegate;
  int quits = 0;
  bridges::BridgeFactories bridges;
};

TEST_F(Delegate, ThePlayerOpensUndecoratedAtItsSizeAndWindowCommandsRoundTrip) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  EXPECT_FALSE(gtk_window_get_decorated(player->window().gtkWindow()));
  EXPECT_EQ(player->window().frame().width, 420);
  EXPECT_EQ(height(), 704);
  EXPECT_TRUE(connects(port));

  auto toggled = post(player->webView(), "playerWindow", "toggleMiniMode");
  ASSERT_TRUE(toggled.value) << toggled.error;
  ASSERT_TRUE(spinUntil([&] { return player->inMiniMode() && height() == 160; }));
  // The page reports its own mini height when it has the small size and on the next frame; let those
  // reports go first, so none can land among the heights below (a loaded machine draws late).
  ASSERT_TRUE(spinUntil([&] {
    auto inner = runOnMain<nlohmann::json>([&] { return player->webView()->callFunction("return window.innerHeight;", {}); });
    return inner.value && inner.value->is_number() && inner.value->get<double>() < 300;
  }));
  auto drawn = runOnMain<nlohmann::json>([&] {
    return player->webView()->callFunction(
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;", {});
  });
  ASSERT_TRUE(drawn.value) << drawn.error;
  post(player->webView(), "playerWindow", {{"miniHeight", 200}});
  EXPECT_TRUE(spinUntil([&] { return height() == 200; }));
  post(player->webView(), "playerWindow", {{"miniHeight", 220.1}});
  post(player->webView(), "playerWindow", {{"miniHeight", 120}, {"label", "x"}});
  spinFor(300ms);
  EXPECT_EQ(height(), 200);
  post(player->webView(), "playerWindow", "toggleMiniMode");
  EXPECT_TRUE(spinUntil([&] { return !player->inMiniMode() && height() == 704; }));
  EXPECT_EQ(player->window().minimumSize(), (platform::Size{390, 480}));

  // The equalizer panel raises the minimum and grows the window only when needed.
  post(player->webView(), "playerWindow", {{"equalizerVisible", true}});
  EXPECT_TRUE(spinUntil([&] { return player->window().minimumSize().height == 590; }));
  EXPECT_EQ(height(), 704);

  // A click made by script on a window-action control posts nothing.
  runOnMain<nlohmann::json>([&] {
    return player->webView()->callFunction("document.querySelector('[data-window-action=\"toggleMiniMode\"]').click();", {});
  });
  spinFor(400ms);
  EXPECT_FALSE(player->inMiniMode());
}

// Uses real pointer input, since the test above shows that a click made by script is ignored.
TEST_F(Delegate, AUserClickOnAWindowActionControlPostsItsValue) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  // The click needs screen coordinates, which some displays do not reveal to a program.
  if (!player->window().positionKnown()) GTEST_SKIP() << "no window positions on this display";
  // The control's inner part: the click lands on a child of the marked element.
  auto centre = runOnMain<nlohmann::json>([&] {
    return player->webView()->callFunction(
        "const control = document.querySelector('[data-window-action=\"toggleMiniMode\"]');"
        "const target = control.firstElementChild || control;"
        "const r = target.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
        {});
  });
  ASSERT_TRUE(centre.value) << centre.error;
  const auto frame = player->window().frame();
  // The page reports coordinates relative to its own corner. Adding them to the window's position
  // works because the window has no decoration to shift the page.
  const int x = frame.x + static_cast<int>((*centre.value)[0].get<double>());
  const int y = frame.y + static_cast<int>((*centre.value)[1].get<double>());
  // The trailing ampersand puts xdotool in the background, so the main loop is free to handle the
  // click. The zero therefore shows that the shell started, not that the click succeeded; the wait
  // below proves that.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 &").c_str()), 0);
  EXPECT_TRUE(spinUntil([&] { return player->inMiniMode(); }, 10s));
}

// The borderless player resizes by its edges and corners, not below 390 x 480.
TEST_F(Delegate, TheBorderlessPlayerResizesByItsEdgesWithinItsMinimumSize) {
  launch();
  ASSERT_TRUE(playerReady());
  auto& window = delegate->playerWindow()->window();
  if (!window.positionKnown()) GTEST_SKIP() << "no window positions on this display";
  auto drag = [](int fromX, int fromY, int toX, int toY) {
    const std::string command = "xdotool mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                                " sleep 0.3 mousedown 1 sleep 0.3 mousemove " + std::to_string((fromX + toX) / 2) +
                                " " + std::to_string((fromY + toY) / 2) + " sleep 0.3 mousemove " +
                                std::to_string(toX) + " " + std::to_string(toY) + " sleep 0.3 mouseup 1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  auto start = window.frame();
  drag(start.right() - 2, start.bottom() - 2, start.right() + 58, start.bottom() + 38);
  EXPECT_TRUE(spinUntil([&] {
    const auto frame = window.frame();
    return std::abs(frame.width - (start.width + 60)) <= 2 && std::abs(frame.height - (start.height + 40)) <= 2;
  }, 10s)) << window.frame().width << "x" << window.frame().height;

  start = window.frame();
  drag(start.x + 1, start.y + start.height / 2, start.x + 300, start.y + start.height / 2);
  EXPECT_TRUE(spinUntil([&] { return window.frame().width == 390; }, 10s)) << window.frame().width;
  start = window.frame();
  drag(start.x + start.width / 2, start.bottom() - 1, start.x + start.width / 2, start.y + 100);
  EXPECT_TRUE(spinUntil([&] { return window.frame().height == 480; }, 10s)) << window.frame().height;
}

TEST_F(Delegate, MenuCommandsReachTheWindowAndThePage) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  auto* menu = delegate->menu();
  ASSERT_NE(menu, nullptr);

  // Asks the page itself whether the dialog is open, as the menu command takes effect there.
  auto dialogOpen = [&] {
    auto open = runOnMain<nlohmann::json>([&] {
      return player->webView()->callFunction("const d = document.getElementById('skins-dialog'); return !!(d && d.open);", {});
    });
    return open.value && *open.value == true;
  };
  menu->activate("settings");
  EXPECT_TRUE(spinUntil(dialogOpen, 5s));
  menu->activate("settings");
  spinFor(200ms);
  EXPECT_TRUE(dialogOpen()) << "a second Settings leaves the open dialog alone";

  EXPECT_EQ(menu->checked("always-on-top"), false);
  menu->activate("always-on-top");
  EXPECT_EQ(menu->checked("always-on-top"), true);
  EXPECT_TRUE(player->window().keepAbove());
  menu->activate("always-on-top");
  EXPECT_EQ(menu->checked("always-on-top"), false);
  EXPECT_FALSE(player->window().keepAbove());

  EXPECT_EQ(menu->checked("automatic-updates"), true) << "on when never set";
  menu->activate("automatic-updates");
  EXPECT_EQ(menu->checked("automatic-updates"), false);
  // Compares with a stored false: a missing value would not be equal, so this proves the choice
  // was written to the settings.
  EXPECT_EQ(defaults->boolValue(UpdateChecker::automaticKey), false);

  menu->activate("toggle-mini-mode");
  EXPECT_TRUE(player->inMiniMode());
  menu->activate("toggle-mini-mode");
  EXPECT_FALSE(player->inMiniMode());

  // Close with the lyrics window in front closes only it.
  menu->activate("lyrics");
  ASSERT_TRUE(spinUntil([&] { return delegate->lyricsWindow() != nullptr; }));
  auto lyrics = delegate->lyricsWindow();
  // Close acts on the window in front, so this part runs only if the desktop gives the lyrics
  // window focus within three seconds.
  if (spinUntil([&] { return lyrics->window().active(); }, 3s)) {
    menu->activate("close");
    EXPECT_TRUE(spinUntil([&] { return delegate->lyricsWindow() == nullptr; }));
    EXPECT_FALSE(player->window().closed());
  }
}

// Shares the player's view and origin but not its path, which shows that a bridge also looks at
// which page is asking.
TEST_F(Delegate, APageOnAnotherPathInThePlayerViewReachesNoBridge) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  bool loaded = false;
  // Set before load() so that the end of loading cannot be missed.
  player->webView()->setLoadFinished([&](bool) { loaded = true; });
  player->webView()->load(delegate->origin() + "lyrics.html");
  ASSERT_TRUE(spinUntil([&] { return loaded; }));
  // The message is a valid command that works from the player page, so the page's path is what
  // makes the difference.
  auto refused = post(player->webView(), "playerWindow", "toggleMiniMode");
  EXPECT_FALSE(refused.value);
  spinFor(400ms);
  EXPECT_FALSE(player->inMiniMode());
  EXPECT_EQ(height(), 704);
}

TEST_F(Delegate, TheLyricsWindowOpensBesideThePlayerOnceAndClosesFromItsPage) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  post(player->webView(), "playerWindow", "openLyrics");
  ASSERT_TRUE(spinUntil([&] { return delegate->lyricsWindow() != nullptr; }));
  auto lyrics = delegate->lyricsWindow();
  // The window exists before its page has loaded, so the page's bridge is awaited before anything
  // is posted through it.
  ASSERT_TRUE(spinUntil([&] {
    auto ready = runOnMain<nlohmann::json>([&] {
      return lyrics->webView()->callFunction("return document.readyState === 'complete' && !!window.quillmereBridge;", {});
    });
    return ready.value && *ready.value == true;
  }));
  EXPECT_EQ(lyrics->webView()->uri(), delegate->origin() + "lyrics.html");
  EXPECT_EQ(lyrics->window().frame().width, 380);
  if (player->window().positionKnown()) {
    // The lyrics window sits 12 to the right of the player's right edge with their tops level.
    // This is checked only where positions are known.
    EXPECT_TRUE(spinUntil([&] { return lyrics->window().frame().x == player->window().frame().right() + 12; }));
    EXPECT_EQ(lyrics->window().frame().y, player->window().frame().y);
  }
  delegate->openLyrics();
  // Comparing pointers shows that the second request kept the same window instead of replacing it
  // with a similar one.
  EXPECT_EQ(delegate->lyricsWindow(), lyrics) << "no second window";

  // Only "close" from the lyrics page's own view closes it.
  post(lyrics->webView(), "lyricsWindow", "Close");
  post(player->webView(), "lyricsWindow", "close");
  spinFor(300ms);
  EXPECT_NE(delegate->lyricsWindow(), nullptr);
  post(lyrics->webView(), "lyricsWindow", "close");
  EXPECT_TRUE(spinUntil([&] { return delegate->lyricsWindow() == nullptr; }));
  // Closing must also have saved the window's frame.
  EXPECT_TRUE(platform::FrameStore(defaults).load(LyricsWindow::autosaveName).has_value());

  // Closing the player (from its page, in mini mode) closes the lyrics first.
  delegate->openLyrics();
  ASSERT_TRUE(spinUntil([&] { return delegate->lyricsWindow() != nullptr; }));
  // Mini mode is entered first so that the close also has to leave it, as the last check expects.
  player->toggleMiniMode();
  post(player->webView(), "playerWindow", "close");
  EXPECT_TRUE(spinUntil([&] { return player->window().closed(); }));
  EXPECT_EQ(delegate->lyricsWindow(), nullptr);
  EXPECT_FALSE(player->inMiniMode());
}

TEST_F(Delegate, ShutdownLeavesMiniModeSavesTheRegularFrameAndClosesTheListener) {
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  player->toggleMiniMode();
  ASSERT_TRUE(spinUntil([&] { return height() == 160; }));
  // TearDown() calls this again on the same delegate, so termination has to tolerate being called
  // twice.
  delegate->applicationWillTerminate();
  EXPECT_FALSE(player->inMiniMode());
  // The result is deliberately not asserted: the window may not report its new size in time, and
  // the saved frame below is what counts.
  spinUntil([&] { return height() == 704; }, 2s);
  auto saved = platform::FrameStore(defaults).load("QuillmereCompactWindow");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size, (platform::Size{420, 704}));
  // The listener may close a moment after termination returns, so the port is polled until it
  // refuses connections.
  EXPECT_TRUE(spinUntil([&] { return !connects(port); }, 3s));
}

TEST_F(Delegate, AnOlderFrameIsNarrowedAndMovesToTheNewName) {
  // Written before launch(), because the frame is restored when the player opens. The stored width
  // of 600 must become 420, while the height of 650 is kept.
  defaults->setJson(platform::FrameStore::key("QuillmereWindow"), {{"width", 600}, {"height", 650}, {"x", 40}, {"y", 30}});
  launch();
  ASSERT_TRUE(playerReady());
  auto player = delegate->playerWindow();
  EXPECT_TRUE(spinUntil([&] { return player->window().frame().width == 420 && height() == 650; }));
  // The narrowed frame must also be saved under the current name, so the next start no longer
  // depends on the old one.
  EXPECT_TRUE(spinUntil([&] {
    auto saved = platform::FrameStore(defaults).load("QuillmereCompactWindow");
    return saved && saved->size == platform::Size{420, 650};
  }));
}

// Frames as they were saved come back as they were (only the wider player of
// old is narrowed and brought onto the screen); without a position, centred.
TEST_F(Delegate, SavedFramesReopenWhereTheyWereOrCentred) {
  struct Case {
    const char* name;
    const char* autosaveName;
    nlohmann::json saved;
    std::function<platform::Rect(platform::Rect area)> expected;
  };
  const std::vector<Case> cases = {
      {"older and compact, partly off the screen", "QuillmereWindow",
       {{"width", 400}, {"height", 650}, {"x", 1100}, {"y", 30}},
       [](platform::Rect) { return platform::Rect{1100, 30, 400, 650}; }},
      {"compact, without a position", "QuillmereCompactWindow", {{"width", 420}, {"height", 600}},
       [](platform::Rect area) {
         return platform::Rect{area.x + (area.width - 420) / 2, area.y + (area.height - 600) / 2, 420, 600};
       }},
      {"older and wide, without a position", "QuillmereWindow", {{"width", 600}, {"height", 640}},
       [](platform::Rect area) {
         return platform::Rect{area.x + (area.width - 420) / 2, area.y + (area.height - 640) / 2, 420, 640};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"QuillmereWindow", "QuillmereCompactWindow"}) defaults->remove(platform::FrameStore::key(name));
    defaults->setJson(platform::FrameStore::key(c.autosaveName), c.saved);
    launch();
    ASSERT_TRUE(playerReady());
    auto& window = delegate->playerWindow()->window();
    if (!window.positionKnown()) GTEST_SKIP() << "no window positions on this display";
    const auto area = window.visibleArea();
    ASSERT_TRUE(area);
    const auto expected = c.expected(*area);
    EXPECT_TRUE(spinUntil([&] {
      const auto frame = window.frame();
      return std::abs(frame.x - expected.x) <= 1 && std::abs(frame.y - expected.y) <= 1 &&
             frame.width == expected.width && frame.height == expected.height;
    }, 5s)) << window.frame().x << "," << window.frame().y << " " << window.frame().width << "x" << window.frame().height;
    delegate->applicationWillTerminate();
    delegate.reset();
    spinFor(100ms);
  }
}

// Stand-ins for the bridges of later subsystems, plugged in as they will be.
struct FakeSpotify : bridges::SpotifyBridge {
  std::vector<std::string> callbacks;
  // Decides what the callback returns, letting one test cover both a refused and an accepted link.
  bool accept = false;
  std::weak_ptr<platform::Window> window;
  bool receiveAuthorizationCallback(const std::string& url) override {
    callbacks.push_back(url);
    return accept;
  }
  void setAutomaticSpectrumActive(std::function<void(bool)>) override {}
  void setWindow(std::weak_ptr<platform::Window> w) override { window = std::move(w); }
  // The window is held weakly, so messages are refused once it has gone, as are those from a view
  // outside it.
  bool acceptsSender(const platform::WebView& sender) const override {
    auto w = window.lock();
    return w && w->contains(sender);
  }
  void receive(const nlohmann::json& body, platform::BridgeReply reply) override {
    // The action "fail" gives an error reply. Anything else is echoed under "value", so {"action":
    // "status"} comes back as {"value": {"action": "status"}}.
    if (body.value("action", "") == "fail") {
      reply.error("Spotify isn\u2019t connected.");
    } else {
      reply.value({{"value", body}});
    }
  }
};

struct FakeTidal : bridges::TidalBridge {
  std::vector<std::string> callbacks;
  bool receiveAuthorizationCallback(const std::string& url) override {
    callbacks.push_back(url);
    return true;
  }
};

TEST_F(Delegate, BridgesOfLaterSubsystemsPlugInAndSignInCallbacksFindThem) {
  auto spotify = std::make_shared<FakeSpotify>();
  auto tidal = std::make_shared<FakeTidal>();
  std::vector<std::string> made;
  // Each factory notes its name and the origin it was given, so the list shows both the order of
  // construction and the address passed.
  bridges.spotify = [&](const std::string& origin) {
    made.push_back("spotify " + origin);
    return spotify;
  };
  bridges.tidal = [&](const std::string& origin) {
    made.push_back("tidal " + origin);
    return tidal;
  };
  launch();
  ASSERT_TRUE(playerReady());
  const std::string origin = delegate->origin();
  // Tidal is made first although Spotify was assigned first above, so the order comes from the
  // delegate.
  EXPECT_EQ(made, (std::vector<std::string>{"tidal " + origin, "spotify " + origin})) << "construction order";
  auto player = delegate->playerWindow();

  auto answered = post(player->webView(), "spotifyRemote", {{"action", "status"}});
  ASSERT_TRUE(answered.value) << answered.error;
  EXPECT_EQ((*answered.value)["value"]["action"], "status");
  auto failed = post(player->webView(), "spotifyRemote", {{"action", "fail"}});
  EXPECT_NE(failed.error.find("Spotify isn\u2019t connected."), std::string::npos) << failed.error;
  EXPECT_FALSE(post(player->webView(), "chromecast", {{"action", "devices"}}).value) << "not landed: not registered";

  // The server's sign-in routes reach the right bridge on the main thread.
  std::thread request([port = port] {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string head = "GET /tidal/callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    std::error_code ignored;
    asio::streambuf answer;
    // Reads until the server closes the connection. That end is itself reported as an error, so
    // the error is ignored.
    asio::read(socket, answer, ignored);
  });
  EXPECT_TRUE(spinUntil([&] { return !tidal->callbacks.empty(); }, 5s));
  request.join();
  EXPECT_TRUE(spotify->callbacks.empty());

  // Of several deep links, the first one the Spotify bridge accepts ends the list.
  delegate->openURLs({"https://example.com/", "quillmere-spotify://callback?code=1"});
  EXPECT_EQ(spotify->callbacks, (std::vector<std::string>{"quillmere-spotify://callback?code=1"}));
  spotify->accept = true;
  delegate->openURLs({"quillmere-spotify://callback?code=2", "quillmere-spotify://callback?code=3"});
  // Code 2 is accepted, so code 3 is not offered. With code 1 from the earlier call, that makes
  // two callbacks in all.
  EXPECT_EQ(spotify->callbacks.back(), "quillmere-spotify://callback?code=2");
  EXPECT_EQ(spotify->callbacks.size(), 2u);
}

GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted) {
  if (wanted(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findWidget(child, wanted)) return found;
  }
  return nullptr;
}

// The About panel as GTK draws it: the program's icon is found beside the
// build, and the support address is a mail link after "Support: ".
TEST_F(Delegate, TheAboutPanelShowsTheProgramIconAndASupportLineWithAMailLink) {
  platform::addIconFolders(iconFolders(QUILLMERE_TEST_PROGRAM));
  EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()), "app.quillmere.player"));
  launch();
  delegate->openAbout();
  GtkWidget* about = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(toplevels) && !about; ++index) {
    auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, index));
    g_object_unref(window);
    if (GTK_IS_ABOUT_DIALOG(window)) about = window;
  }
  ASSERT_TRUE(about);
  EXPECT_STREQ(gtk_about_dialog_get_logo_icon_name(GTK_ABOUT_DIALOG(about)), "app.quillmere.player");
  GtkWidget* stack = findWidget(about, [](GtkWidget* widget) { return GTK_IS_STACK(widget); });
  ASSERT_TRUE(stack);
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "credits");
  GtkWidget* support = findWidget(about, [](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && std::string(gtk_label_get_text(GTK_LABEL(widget))) == "Support: support@quillmere.app";
  });
  ASSERT_TRUE(support);
  const std::string markup = gtk_label_get_label(GTK_LABEL(support));
  EXPECT_NE(markup.find("Support: <a href=\"mailto:support@quillmere.app\">support@quillmere.app</a>"), std::string::npos)
      << markup;
  gtk_window_destroy(GTK_WINDOW(about));
}

TEST_F(Delegate, ABusyPortOrAMissingPageFolderShowsTheStartupAlertThenQuits) {
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), port});
  launch();
  ASSERT_TRUE(spinUntil([&] { return testing::answerDialog("Quillmere couldn\u2019t start", 0); }));
  EXPECT_TRUE(spinUntil([&] { return quits == 1; }));
  EXPECT_EQ(delegate->playerWindow(), nullptr);

  delegate.reset();
  quits = 0;
  launch([] { return findPageFolder("/nowhere/bin/quillmere"); });
  ASSERT_TRUE(spinUntil([&] { return testing::findDialog("Quillmere couldn\u2019t start") != nullptr; }));
  EXPECT_EQ(testing::dialogInformativeText("Quillmere couldn\u2019t start"),
            "The folder \u201cPlayer\u201d couldn\u2019t be opened because there is no such file.");
  ASSERT_TRUE(testing::answerDialog("Quillmere couldn\u2019t start", 0));
  EXPECT_TRUE(spinUntil([&] { return quits == 1; }));
}

}  // namespace
}  // namespace quillmere::app
