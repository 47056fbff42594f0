// The real program, started as people start it, plays a station from a local
// icecast2 in its Radio view, added and started with the mouse and keyboard.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "support/RadioServers.hpp"

extern char** environ;

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;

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
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return predicate();
}

struct Geometry {
  int x = 0, y = 0;
};

std::optional<Geometry> playerWindow() {
  const std::string ids = run("xdotool search --name '^Quillmere$' 2>/dev/null");
  std::size_t start = 0;
  while (start < ids.size()) {
    const auto end = ids.find('\n', start);
    const std::string id = ids.substr(start, end - start);
    start = end == std::string::npos ? ids.size() : end + 1;
    if (id.empty()) continue;
    const std::string info = run("xwininfo -id " + id);
    if (info.find("IsViewable") == std::string::npos) continue;
    auto field = [&](const std::string& label) {
      const auto at = info.find(label);
      return at == std::string::npos ? 0 : std::stoi(info.substr(at + label.size()));
    };
    return Geometry{field("Absolute upper-left X:"), field("Absolute upper-left Y:")};
  }
  return std::nullopt;
}

int listenersOf(const testing::IcecastStation& station) {
  const std::string stats = testing::plainGet(station.port(), "/admin/listclients?mount=/live.mp3",
                                              "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n");
  int count = 0;
  for (std::size_t at = 0; (at = stats.find("<listener>", at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST(RadioProgram, TheRadioViewPlaysAStationFromIcecastWithItsTitle) {
  testing::IcecastStation station;
  ASSERT_TRUE(station.waitUntilLive(30s));
  ASSERT_TRUE(station.setTitle("Nina - Blue Hour"));

  char pattern[] = "/tmp/qr-XXXXXX";
  const std::filesystem::path home = mkdtemp(pattern);
  std::filesystem::create_directories(home / ".config" / "app.quillmere.player");
  std::ofstream(home / ".config" / "app.quillmere.player" / "defaults.json")
      << R"({"quillmere-update-site": "http://127.0.0.1:9/"})";
  std::vector<std::string> environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
    if (const char* value = getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
  }
  std::string program = QUILLMERE_PROGRAM;
  std::vector<char*> argv{program.data(), nullptr};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, QUILLMERE_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);

  std::optional<Geometry> window;
  ASSERT_TRUE(waitFor([&] { return (window = playerWindow()).has_value(); }));
  // The page has painted once it shows more than its background.
  EXPECT_TRUE(waitFor([&] {
    const std::string colours = run("import -window root -crop 420x704+" + std::to_string(window->x) + "+" +
                                    std::to_string(window->y) + " png:- 2>/dev/null | convert - -format %k info:");
    return !colours.empty() && std::stoi(colours) > 50;
  }));
  std::this_thread::sleep_for(1s);
  auto click = [&](int x, int y) {
    run("xdotool mousemove " + std::to_string(window->x + x) + " " + std::to_string(window->y + y) + " click 1");
    std::this_thread::sleep_for(1s);
  };
  click(210, 692);  // the status line: the page takes the keyboard
  run("xdotool key alt+r");  // the Radio view
  std::this_thread::sleep_for(1s);
  click(362, 260);  // Add Station…: the name field takes the focus
  run("xdotool type --delay 20 'Local Icecast'");
  run("xdotool key Tab");
  run("xdotool type --delay 10 '" + station.streamUrl() + "'");
  run("xdotool key Return");
  std::this_thread::sleep_for(1s);
  click(80, 305);  // the new station's row

  // Two listeners: the page's audio, and the program's own title connection.
  EXPECT_TRUE(waitFor([&] { return listenersOf(station) == 2; }, 30s)) << listenersOf(station);
  std::this_thread::sleep_for(3s);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  run(std::string("import -window root ") + QUILLMERE_SCREENSHOTS + "/program-radio.png");

  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(waitFor([&] { return listenersOf(station) == 0; }, 15s)) << "both connections end with the program";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace quillmere::extras
