// The real program, started as users start it, in a private home folder.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
constexpr unsigned short pagePort = 41973;

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    pclose(pipe);
  }
  return output;
}

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return predicate();
}

std::optional<int> httpStatus(const std::string& path) {
  const std::string out = run("curl -s -o /dev/null -m 3 -w '%{http_code}' http://127.0.0.1:" +
                              std::to_string(pagePort) + path);
  if (out.empty() || out == "000") return std::nullopt;
  return std::stoi(out);
}

// X11 window ids whose title matches the (byte-wise) regular expression.
std::vector<std::string> windowsNamed(const std::string& pattern) {
  std::vector<std::string> ids;
  std::string out = run("xdotool search --name '" + pattern + "' 2>/dev/null");
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    ids.push_back(out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ids;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometryOf(const std::string& id) {
  Geometry g;
  const std::string out = run("xwininfo -id " + id);
  auto field = [&](const std::string& label) {
    auto at = out.find(label);
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + label.size()));
  };
  g.x = field("Absolute upper-left X:");
  g.y = field("Absolute upper-left Y:");
  g.width = field("Width:");
  g.height = field("Height:");
  return g;
}

// The mapped one of the program's windows with that title.
std::optional<std::string> shownWindow(const std::string& name) {
  for (const auto& id : windowsNamed(name)) {
    if (id.empty()) continue;
    if (run("xwininfo -id " + id).find("IsViewable") != std::string::npos) return id;
  }
  return std::nullopt;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: WebKit puts sockets under it, and socket paths have 108 bytes.
    char pattern[] = "/tmp/qh-XXXXXX";
    home = mkdtemp(pattern);
    std::filesystem::create_directories(home / ".config" / "app.quillmere.player");
    // No update request leaves the machine.
    std::ofstream(home / ".config" / "app.quillmere.player" / "defaults.json")
        << R"({"quillmere-update-site": "http://127.0.0.1:9/"})";
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(home);
  }
  pid_t start(std::vector<std::string> arguments = {}) {
    std::vector<std::string> environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
      if (const char* value = getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
    }
    arguments.insert(arguments.begin(), QUILLMERE_PROGRAM);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, QUILLMERE_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);
    running.push_back(pid);
    return pid;
  }
  // The exit status, or nothing when the process is still running after `limit`.
  std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds limit = 15s) {
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return std::nullopt;
    std::erase(running, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::filesystem::path home;
  std::vector<pid_t> running;
};

TEST_F(Program, StartsServesThePageInAnUndecoratedWindowAndEndsCleanlyOnSigterm) {
  pid_t pid = start();
  ASSERT_TRUE(waitFor([] { return httpStatus("/") == 200; }));
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }));
  EXPECT_TRUE(waitFor([&] {
    auto g = geometryOf(*window);
    return g.width == 420 && g.height == 704;
  }));
  // Motif hints with decorations 0: no title bar from any window manager.
  const std::string hints = run("xprop -id " + *window + " _MOTIF_WM_HINTS");
  EXPECT_TRUE(std::regex_search(hints, std::regex("= 0x[0-9a-f]+, 0x[0-9a-f]+, 0x0\\b"))) << hints;

  // Wait until the page has painted (more than a plain background), then keep
  // a picture of it for people to look at.
  EXPECT_TRUE(waitFor([&] {
    const std::string colours = run("import -window " + *window + " png:- 2>/dev/null | convert - -format %k info:");
    return !colours.empty() && std::stoi(colours) > 50;
  }, 30s));
  std::this_thread::sleep_for(500ms);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  run(std::string("import -window root ") + QUILLMERE_SCREENSHOTS + "/player-window.png");

  // A double click in the drag strip toggles mini mode; the page keeps its clicks.
  auto g = geometryOf(*window);
  run("xdotool mousemove " + std::to_string(g.x + 100) + " " + std::to_string(g.y + 15) + " click --repeat 2 --delay 80 1");
  // (The page may then fit the mini height to its own layout, within 90 to 220.)
  EXPECT_TRUE(waitFor([&] {
    const int height = geometryOf(*window).height;
    return height >= 90 && height <= 220;
  }, 5s)) << geometryOf(*window).height;

  // A second launch hands its URL to this one and ends at once.
  pid_t second = start({"quillmere-spotify://callback?code=abc&state=x"});
  EXPECT_EQ(exitStatus(second, 10s), 0);
  EXPECT_EQ(httpStatus("/"), 200) << "the first instance still serves";

  kill(pid, SIGTERM);
  EXPECT_EQ(exitStatus(pid), 0);
  EXPECT_FALSE(httpStatus("/").has_value()) << "the listener is closed";
  // Shutdown left mini mode first, so the regular height is what was saved.
  std::ifstream saved(home / ".config" / "app.quillmere.player" / "defaults.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(text, std::regex("\"height\": *704"))) << text;
}

TEST_F(Program, ABusyPortShowsTheStartupAlertAndQuitsWhenItIsDismissed) {
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), pagePort});
  pid_t pid = start();
  std::optional<std::string> alert;
  ASSERT_TRUE(waitFor([&] { return (alert = shownWindow("^Quillmere couldn")).has_value(); }));
  EXPECT_FALSE(shownWindow("^Quillmere$").has_value()) << "no player window";
  EXPECT_FALSE(exitStatus(pid, 500ms).has_value()) << "the alert waits for the user";
  run("xdotool windowfocus --sync " + *alert + " key --clearmodifiers Return");
  EXPECT_EQ(exitStatus(pid), 0);
}

}  // namespace
}  // namespace quillmere::app
