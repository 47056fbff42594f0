// The library snapshot at scale, in the real player window:
//
//   library_snapshot_bench <generated library folder> [<store folder>]
//
// The folder (made by library_bench_generate) is scanned into a fresh store
// first (or the store folder's catalog is reused when it has one); then the program's delegate opens the page, and the bench posts
// {"action": "load"} to "musicLibrary" and times it until the page's
// `window.quillmereLibrary.update` has returned. It prints that time, the
// snapshot's JSON size and the longest stall of the window's main loop (and,
// for comparison, of the page's own thread) during the load.
#include <gtk/gtk.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "library/AssetTrackFileReader.hpp"
#include "library/MusicLibrary.hpp"
#include "library/bridge/LibraryBridges.hpp"
#include "library/bridge/LibrarySnapshot.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/web/WebView.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// Runs a page function to its end on the main loop; nothing when it failed.
std::optional<nlohmann::json> evaluate(const std::shared_ptr<platform::WebView>& view, const std::string& body) {
  bool finished = false;
  std::optional<nlohmann::json> result;
  asio::co_spawn(platform::MainExecutor(), view->callFunction(body, {}),
                 [&](std::exception_ptr error, nlohmann::json value) {
                   finished = true;
                   if (!error) result = std::move(value);
                 });
  spinUntil([&] { return finished; }, std::chrono::seconds(120));
  return result;
}

class NoChooser : public library::FolderChooser {
 public:
  asio::awaitable<std::optional<fs::path>> chooseFolder(std::string) override { co_return std::nullopt; }
};

// The longest gap between ticks of a 2 ms main-loop timer: how long the
// window could not answer.
struct StallMeter {
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  guint source = 0;
  void start() {
    last = Clock::now();
    longest = {};
    source = g_timeout_add(2, [](gpointer data) -> gboolean {
      auto* self = static_cast<StallMeter*>(data);
      const auto now = Clock::now();
      self->longest = std::max(self->longest, now - self->last);
      self->last = now;
      return G_SOURCE_CONTINUE;
    }, this);
  }
  double stop() {
    g_source_remove(source);
    longest = std::max(longest, Clock::now() - last);
    return std::chrono::duration<double, std::milli>(longest).count();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: library_snapshot_bench <generated library folder> [<store folder>]\n";
    return 2;
  }
  const fs::path music = fs::canonical(argv[1]);
  char pattern[] = "/tmp/qsb-XXXXXX";
  const fs::path home = mkdtemp(pattern);
  setenv("HOME", home.c_str(), 1);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) unsetenv(variable);
  const fs::path data = argc == 3 ? fs::absolute(argv[2]) : home / "library";
  gtk_init();

  platform::Runtime runtime;
  library::MusicLibrary::Options options;
  options.readerFor = [](const fs::path& artwork) -> std::shared_ptr<const library::TrackFileReader> {
    return std::make_shared<library::AssetTrackFileReader>(artwork);
  };
  auto start = Clock::now();
  if (!fs::exists(data / "Library.json")) {
    auto store = library::MusicLibrary::open(data, runtime, options);
    asio::co_spawn(runtime.backgroundExecutor(), store->add(music), asio::use_future).get();
  }
  std::printf("scan of the generated folder: %.1f s\n", secondsSince(start));

  auto defaults = std::make_shared<platform::UserDefaults>(home / "config");
  defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");
  app::QuillmereDelegate::Setup setup;
  setup.runtime = &runtime;
  setup.defaults = defaults;
  setup.pageFolder = [] { return fs::path(QUILLMERE_BENCH_PLAYER_FOLDER); };
  setup.port = 0;
  setup.runningVersion = "0.1.0";
  setup.quit = [] {};
  library::LibraryBridgeServices services;
  services.main = platform::MainExecutor();
  services.runtime = &runtime;
  services.defaults = defaults;
  services.libraryDirectory = [data] { return data; };
  services.chooser = std::make_shared<NoChooser>();
  library::addLibraryBridges(setup.bridges, std::move(services));
  // A free port of our own: the program's fixed one may be taken.
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    setup.port = acceptor.local_endpoint().port();
  }
  auto delegate = app::QuillmereDelegate::create(setup);
  delegate->applicationDidFinishLaunching();
  if (!spinUntil([&] { return delegate->playerWindow() != nullptr; }, std::chrono::seconds(30))) {
    std::cerr << "the player did not open\n";
    return 1;
  }
  auto view = delegate->playerWindow()->webView();
  // The page's own first load, then a quiet page.
  const bool ready = spinUntil(
      [&] {
        auto done = evaluate(view, "return Boolean(window.quillmerePlayer) && document.querySelectorAll('.track-row').length > 0;");
        return done && *done == true;
      },
      std::chrono::seconds(120));
  if (!ready) {
    std::cerr << "the page did not show the library\n";
    return 1;
  }
  evaluate(view,
           "const hooks = window.quillmereLibrary; const update = hooks.update;"
           "hooks.update = function (snapshot) { const result = update.call(this, snapshot);"
           "  window.benchTracks = snapshot.tracks.length; window.benchDone = performance.now(); return result; };"
           "window.benchStall = 0; let last = performance.now();"
           "window.benchTicker = setInterval(() => { const now = performance.now();"
           "  window.benchStall = Math.max(window.benchStall, now - last); last = now; }, 5);"
           "return true;");

  // The exact text the bridge sends, for its size.
  auto folders = asio::co_spawn(runtime.backgroundExecutor(),
                                library::MusicLibrary::open(data, runtime, options)->snapshot(), asio::use_future)
                     .get();
  library::SnapshotSettings settings;
  settings.mediaRoot = "/library-00000000-0000-0000-0000-000000000000";
  const auto bytes = library::encodeLibrarySnapshot(library::buildLibrarySnapshot(*folders, {}, settings)).size();

  StallMeter meter;
  meter.start();
  evaluate(view, "window.benchStart = performance.now(); window.benchDone = 0;"
                 "window.quillmereBridge.post('musicLibrary', { action: 'load' }); return true;");
  spinUntil(
      [&] {
        auto done = evaluate(view, "return window.benchDone > 0;");
        return done && *done == true;
      },
      std::chrono::seconds(120));
  const double stall = meter.stop();
  const auto figures = evaluate(view, "clearInterval(window.benchTicker);"
                                      "return [window.benchDone - window.benchStart, window.benchTracks, window.benchStall];");
  if (!figures) return 1;
  std::printf("tracks: %lld\n", static_cast<long long>((*figures)[1].get<double>()));
  std::printf("load to update returned: %.3f s\n", (*figures)[0].get<double>() / 1000);
  std::printf("snapshot JSON: %.1f MB\n", bytes / 1e6);
  std::printf("longest main-loop stall of the window: %.0f ms\n", stall);
  std::printf("longest stall of the page's own thread: %.0f ms\n", (*figures)[2].get<double>());
  delegate->applicationWillTerminate();
  delegate.reset();
  spinUntil([] { return false; }, std::chrono::seconds(1));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
