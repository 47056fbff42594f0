// The library snapshot at scale, in the real player window:
//
//   library_snapshot_bench <generated library folder> [<store folder>]
//
// The folder (made by library_bench_generate) is scanned into a fresh store
// first (or the store folder's catalog is reused when it has one); then the
// program's delegate opens the page, and the bench posts {"action": "load"} to
// "musicLibrary" twice: once after a setting the snapshot carries changed, so
// that its text and media map are made again as after any change, and once
// more with nothing changed. Each is timed until the page's
// `window.quillmereLibrary.update` has put the new list in place, with the
// longest stall of the window's main loop and of the page's own thread and the
// CPU time of the program and of its web process.
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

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

// User and system time of every thread of this process so far.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// The name, parent and user plus system time (in clock ticks) of a process,
// from /proc/<pid>/stat; nothing when it is gone.
struct ProcessStat {
  std::string name;
  long parent = 0;
  long long ticks = 0;
};
std::optional<ProcessStat> processStat(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // After the name: state, parent, ... user time is the 12th, system time the 13th.
  if (values.size() < 13) return std::nullopt;
  return ProcessStat{stat.substr(open + 1, close - open - 1), std::stol(values[1]),
                     std::stoll(values[11]) + std::stoll(values[12])};
}

// User and system time so far of the web processes this process started
// (WebKit starts them through its sandbox, so they are its descendants).
double webProcessCpuSeconds() {
  long long ticks = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = processStat(pid);
    if (!stat || stat->name.rfind("WebKitWebProces", 0) != 0) continue;
    long ancestor = stat->parent;
    for (int depth = 0; depth < 8 && ancestor > 1 && ancestor != ::getpid(); ++depth) {
      const auto parent = processStat(std::to_string(ancestor));
      ancestor = parent ? parent->parent : 0;
    }
    if (ancestor == ::getpid()) ticks += stat->ticks;
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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
  // The update hook settles once the new list is in place; when the text
  // arrived splits the time into the program's part and the page's.
  evaluate(view,
           "const hooks = window.quillmereLibrary; const update = hooks.update;"
           "hooks.update = function (snapshot) { window.benchArrived = performance.now();"
           "  return Promise.resolve(update.call(this, snapshot)).then((result) => {"
           "    window.benchTracks = window.QuillmereApp.libraryState.snapshot.tracks.length;"
           "    window.benchDone = performance.now(); window.benchLand(); return result; }); };"
           "return true;");

  // The exact text the bridge sends, for its size.
  auto folders = asio::co_spawn(runtime.backgroundExecutor(),
                                library::MusicLibrary::open(data, runtime, options)->snapshot(), asio::use_future)
                     .get();
  library::SnapshotSettings settings;
  settings.mediaRoot = "/library-00000000-0000-0000-0000-000000000000";
  const auto bytes =
      library::encodeLibrarySnapshot(library::buildLibrarySnapshot(*folders, {}, settings)).size();
  std::printf("snapshot JSON: %.1f MB\n", bytes / 1e6);

  const auto measure = [&](const char* label) -> bool {
    const double programCpu = cpuSeconds(), pageCpu = webProcessCpuSeconds();
    StallMeter meter;
    meter.start();
    evaluate(view,
             "window.benchStart = performance.now(); window.benchDone = 0; window.benchStall = 0;"
             "window.benchLanded = new Promise((resolve) => { window.benchLand = resolve; });"
             "let last = performance.now();"
             "window.benchTicker = setInterval(() => { const now = performance.now();"
             "  window.benchStall = Math.max(window.benchStall, now - last); last = now; }, 5);"
             "window.quillmereBridge.post('musicLibrary', { action: 'load' }); return true;");
    // One call that waits in the page: asking again and again would load both.
    evaluate(view, "await window.benchLanded; return true;");
    const double stall = meter.stop();
    const auto figures = evaluate(view,
                                  "clearInterval(window.benchTicker);"
                                  "return [window.benchDone - window.benchStart, window.benchTracks,"
                                  "        window.benchStall, window.benchArrived - window.benchStart];");
    if (!figures || (*figures)[0].get<double>() <= 0) return false;
    const double total = (*figures)[0].get<double>() / 1000, arrived = (*figures)[3].get<double>() / 1000;
    std::printf("%s, %lld tracks:\n", label, static_cast<long long>((*figures)[1].get<double>()));
    std::printf(
        "  load to update returned: %.3f s (the text reached the page at %.3f s; the page's part %.3f s)\n",
        total, arrived, total - arrived);
    std::printf("  longest main-loop stall of the window: %.0f ms\n", stall);
    std::printf("  longest stall of the page's own thread: %.0f ms\n", (*figures)[2].get<double>());
    std::printf("  cpu time: program %.2f s on all threads, web process %.2f s\n", cpuSeconds() - programCpu,
                webProcessCpuSeconds() - pageCpu);
    return true;
  };
  // What the page costs when nothing happens (its display draws), for the
  // web process's CPU time below.
  {
    const double before = webProcessCpuSeconds();
    const auto start = Clock::now();
    spinUntil([&] { return secondsSince(start) >= 2.0; }, std::chrono::seconds(3));
    std::printf("web process idle: %.2f s of CPU a second\n",
                (webProcessCpuSeconds() - before) / secondsSince(start));
  }
  // A setting the snapshot carries changes, so its text is made again (the
  // refresh is not due, so none starts); then the same load once more, whose
  // text is the one already made.
  defaults->setDate("quillmere-library-last-refresh", std::chrono::system_clock::now());
  defaults->setInt64("quillmere-library-refresh-hours", 2);
  if (!measure("first load after a change") || !measure("the same load again")) return 1;
  delegate->applicationWillTerminate();
  delegate.reset();
  spinUntil([] { return false; }, std::chrono::seconds(1));
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
