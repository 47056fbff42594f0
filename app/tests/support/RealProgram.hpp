#pragma once

// The real program, started as users start it, in a private home folder
// under the test's virtual display; and what the tests look at from outside
// it: its windows (xdotool, xwininfo) and the commands' output.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

inline std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    pclose(pipe);
  }
  return output;
}

template <typename Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return predicate();
}

// X11 window ids whose title matches the (byte-wise) regular expression.
inline std::vector<std::string> windowsNamed(const std::string& pattern) {
  std::vector<std::string> ids;
  std::string out = commandOutput("xdotool search --name '" + pattern + "' 2>/dev/null");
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
inline Geometry geometryOf(const std::string& id) {
  Geometry g;
  const std::string out = commandOutput("xwininfo -id " + id);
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

// A click, or `times` clicks, at a point of the window, in its own pixels.
inline void clickAt(const std::string& window, int x, int y, int times = 1) {
  const auto frame = geometryOf(window);
  commandOutput("xdotool mousemove " + std::to_string(frame.x + x) + " " + std::to_string(frame.y + y) +
                " click --repeat " + std::to_string(times) + " --delay 90 1");
}

// The mapped one of the program's windows with that title.
inline std::optional<std::string> shownWindow(const std::string& name) {
  for (const auto& id : windowsNamed(name)) {
    if (id.empty()) continue;
    if (commandOutput("xwininfo -id " + id).find("IsViewable") != std::string::npos) return id;
  }
  return std::nullopt;
}

// A fixture with a fresh home whose settings send no update request off the
// machine; `defaults` adds members to that defaults.json.
class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: WebKit puts sockets under it, and socket paths have 108 bytes.
    char pattern[] = "/tmp/qh-XXXXXX";
    home = mkdtemp(pattern);
    writeDefaults("");
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(home);
  }
  std::filesystem::path configFolder() const { return home / ".config" / "app.quillmere.player"; }
  // `members`: more JSON object members, each followed by a comma.
  void writeDefaults(const std::string& members) {
    std::filesystem::create_directories(configFolder());
    std::ofstream(configFolder() / "defaults.json") << "{" << members << R"("quillmere-update-site": "http://127.0.0.1:9/"})";
  }
  std::string defaultsText() const {
    std::ifstream saved(configFolder() / "defaults.json");
    return std::string((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  }
  pid_t start(std::vector<std::string> arguments = {}) {
    std::vector<std::string> environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // The system bus is a test's own where one is set (the Avahi daemon's).
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                             "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
      if (const char* value = getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
    }
    environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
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
  std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return std::nullopt;
    std::erase(running, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The window's picture, once it shows more than a plain background.
  bool waitUntilPainted(const std::string& window) {
    return waitFor([&] {
      const std::string colours = commandOutput("import -window " + window + " png:- 2>/dev/null | convert - -format %k info:");
      return !colours.empty() && std::stoi(colours) > 50;
    }, std::chrono::seconds(30));
  }

  std::filesystem::path home;
  // More "NAME=value" entries for the program's environment, set before start().
  std::vector<std::string> moreEnvironment;
  std::vector<pid_t> running;
};

}  // namespace quillmere::testing
