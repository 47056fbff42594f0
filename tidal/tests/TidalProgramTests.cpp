// The real program, started as users start it in a private home, with TIDAL's
// services replaced through its defaults by loopback stand-ins: its TIDAL view
// lists the collection and starts a preview. A screenshot is kept.
#include <fcntl.h>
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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "platform/secrets/SecretStore.hpp"
#include "support/FakeTidalService.hpp"

extern char** environ;

namespace quillmere::tidal {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakeTidalService;

constexpr const char* signInClient = "ProgramTestSignIn";
constexpr const char* storedAccount = "5A5A5A5A-0000-4000-8000-000000000001";

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    pclose(pipe);
  }
  return output;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& input = "", bool quiet = true) {
  std::vector<char*> argv, envp;
  std::vector<std::string> args = arguments, env = environment;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) {
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  }
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (!input.empty()) {
    close(pipeFds[0]);
    if (write(pipeFds[1], input.data(), input.size()) < 0) pid = -1;
    close(pipeFds[1]);
  }
  return failed ? -1 : pid;
}

// A page of the collection as the OpenAPI writes it.
Json collectionPage() {
  Json data = Json::array(), included = Json::array();
  const std::vector<std::array<std::string, 4>> tracks = {
      {"90001", "Northern Lights", "PT3M41S", "Aurora Quartet"},
      {"90002", "Salt and Cedar", "PT4M05S", "Mira Holm"},
      {"90003", "Quiet Engines", "PT2M58S", "The Lanterns"},
  };
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const auto& [id, title, duration, artist] = tracks[index];
    const std::string artistId = "7" + std::to_string(index);
    data.push_back({{"id", id}, {"type", "tracks"}, {"meta", {{"addedAt", "2025-03-01T12:00:00Z"}}}});
    included.push_back({{"id", id},
                        {"type", "tracks"},
                        {"attributes", {{"title", title}, {"duration", duration}}},
                        {"relationships",
                         {{"artists", {{"data", {{{"id", artistId}, {"type", "artists"}}}}}},
                          {"albums", {{"data", {{{"id", "55"}, {"type", "albums"}}}}}}}}});
    included.push_back({{"id", artistId}, {"type", "artists"}, {"attributes", {{"name", artist}}}});
  }
  included.push_back({{"id", "55"}, {"type", "albums"}, {"attributes", {{"title", "Harbour Sessions"}}}});
  return {{"data", data}, {"included", included}, {"links", {{"self", "/userCollectionTracks/me/relationships/items"}}}};
}

class TidalProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: WebKit puts sockets under it, and socket paths have 108 bytes.
    char pattern[] = "/tmp/qh-XXXXXX";
    home = mkdtemp(pattern);
    environment = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                   "XDG_RUNTIME_DIR=" + home.string()};
    for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
      if (const char* value = getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
    }
    startKeyring();

    service.reply("POST", "/v1/oauth2/token",
                  FakeTidalService::Response::of(
                      200, R"({"access_token":"program-access","expires_in":3600,"scope":"collection.read playback"})",
                      "application/json"));
    service.reply("GET", "/v2/userCollectionTracks/me/relationships/items",
                  FakeTidalService::Response::of(200, collectionPage().dump()));
    const std::filesystem::path config = home / ".config" / "app.quillmere.player";
    std::filesystem::create_directories(config);
    Json defaults = {{"quillmere-update-site", "http://127.0.0.1:9/"},
                     {"quillmere-tidal-token-host", service.base()},
                     {"quillmere-tidal-login-host", service.base()},
                     {"quillmere-tidal-api-host", service.base()},
                     {"quillmere-tidal-package-mirror", mirror.base() + "npm/"},
                     {"quillmere-tidal-event-host", mirror.base()},
                     {"quillmere-tidal-playback-api", mirror.base() + "v1"},
                     {"quillmere-tidal-sign-in-client-id", signInClient},
                     {"QuillmereTidalCredentialAccount", storedAccount},
                     {"QuillmereTidalPlaybackAccount", storedAccount}};
    std::ofstream(config / "defaults.json") << defaults.dump(2);
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // A keyring of the session bus holding the stored sign-in, as a run after a
  // sign-in finds it.
  void startKeyring() {
    pid_t daemon = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
                         "test-password");
    ASSERT_GT(daemon, 0);
    running.push_back(daemon);
    // Owned by this daemon before anything asks (a request before that would
    // start the bus's own copy of it).
    ASSERT_TRUE(waitFor([] {
      return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1") == 0;
    }));
    // Stored the way the program stores it.
    asio::thread_pool workers(1);
    auto secrets = platform::makeSecretServiceStore(workers);
    const std::string service = std::string("app.quillmere.player.tidal.") + signInClient;
    ASSERT_TRUE(waitFor([&] {
      asio::io_context io;
      auto stored = asio::co_spawn(io, secrets->store(service, storedAccount, "Quillmere TIDAL sign-in", "stored-refresh"),
                                   asio::use_future);
      io.run();
      return stored.get();
    }));
    workers.join();
  }

  pid_t startProgram() {
    pid_t pid = spawn({QUILLMERE_PROGRAM}, environment, "", false);
    running.push_back(pid);
    return pid;
  }

  std::optional<std::string> playerWindow() {
    const std::string ids = run("xdotool search --name '^Quillmere$' 2>/dev/null");
    std::optional<std::string> shown;
    std::size_t start = 0;
    while (start < ids.size()) {
      const auto end = ids.find('\n', start);
      const std::string id = ids.substr(start, end - start);
      if (!id.empty() && run("xwininfo -id " + id).find("IsViewable") != std::string::npos) shown = id;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return shown;
  }
  std::pair<int, int> originOf(const std::string& window) {
    const std::string out = run("xwininfo -id " + window);
    auto field = [&](const std::string& label) {
      auto at = out.find(label);
      return at == std::string::npos ? 0 : std::stoi(out.substr(at + label.size()));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:")};
  }
  void click(const std::string& window, int x, int y, int times = 1) {
    auto [left, top] = originOf(window);
    run("xdotool mousemove " + std::to_string(left + x) + " " + std::to_string(top + y) + " click --repeat " +
        std::to_string(times) + " --delay 90 1");
  }
  std::size_t requests(const std::string& method, const std::string& path) {
    return service.requests(method, path).size();
  }

  FakeTidalService service;
  FakeTidalService mirror{true};
  std::filesystem::path home;
  std::vector<std::string> environment;
  std::vector<pid_t> running;
};

TEST_F(TidalProgram, TheTidalViewListsTheCollectionAndStartsAPreview) {
  startProgram();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = playerWindow()).has_value(); }, 30s));
  // The page asks for the status as it loads: the stored sign-in comes back.
  ASSERT_TRUE(waitFor([&] { return !run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:41973/").empty(); }));
  std::this_thread::sleep_for(1500ms);

  // The TIDAL view, by its keyboard shortcut (a click on the status line first
  // gives the page the keyboard).
  const std::string songs = "/v2/userCollectionTracks/me/relationships/items";
  click(*window, 210, 692);
  run("xdotool key alt+t");
  waitFor([&] { return requests("GET", songs) > 0; }, 15s);
  ASSERT_GT(requests("GET", songs), 0u) << "the view asked for the collection";
  const auto listing = service.requests("GET", songs).front();
  EXPECT_EQ(listing.header("Authorization"), "Bearer program-access");
  const auto refresh = service.requests("POST", "/v1/oauth2/token");
  ASSERT_FALSE(refresh.empty());
  EXPECT_NE(refresh.front().body.find("refresh_token=stored-refresh"), std::string::npos) << refresh.front().body;

  // A double click on the first row starts its preview: the program makes the
  // hidden page, which reaches for the pinned player modules at the mirror.
  // (The program trusts only the system's certificates, never this test's, so
  // the page goes no further and the row shows the preview sentence.)
  std::this_thread::sleep_for(1200ms);
  click(*window, 150, 305, 2);
  EXPECT_TRUE(waitFor([&] { return mirror.connections() > 0; }, 15s)) << "the hidden page asked for its modules";
  std::this_thread::sleep_for(2500ms);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  const std::string shot = std::string(QUILLMERE_SCREENSHOTS) + "/tidal-view.png";
  auto [left, top] = originOf(*window);
  run("import -window root -crop 420x704+" + std::to_string(left) + "+" + std::to_string(top) + " " + shot);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace quillmere::tidal
