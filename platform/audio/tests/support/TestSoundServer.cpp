#include "support/TestSoundServer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace quillmere::testing {

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error(arguments[0] + " could not be started (run scripts/setup)");
  }
  return pid;
}

// Ends a child of ours: politely, then for sure.
void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::filesystem::path privateFolder() {
  char pattern[] = "/tmp/qa-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) throw std::runtime_error("no temporary folder");
  return made;
}

// Every variable that says where a client or server finds its peers, its
// configuration and its session bus: ours, or none.
void pointAt(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "pulse");
  std::filesystem::permissions(folder / "pulse", std::filesystem::perms::owner_all);
  std::ofstream(folder / "client.conf") << "autospawn = no\n";
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (folder / "pulse").c_str(), 1);
  setenv("PULSE_STATE_PATH", (folder / "state").c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (folder / "client.conf").c_str(), 1);
  setenv("PULSE_COOKIE", (folder / "cookie").c_str(), 1);
  for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "DISPLAY", "WAYLAND_DISPLAY",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    unsetenv(name);
  }
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

int runQuietly(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NoSoundServer::NoSoundServer() : folder_(privateFolder()) {
  pointAt(folder_);
}

NoSoundServer::~NoSoundServer() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

TestSoundServer::TestSoundServer(Options options) : folder_(privateFolder()) {
  signal(SIGPIPE, SIG_IGN);
  pointAt(folder_);
  {
    std::ofstream script(folder_ / "server.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1\n";
    if (options.withOutput) {
      script << "load-module module-null-sink sink_name=" << outputName << " rate=" << rate
             << " channels=2 format=float32le\n"
             << "set-default-sink " << outputName << "\n";
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "server.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // -n: none of the system's default modules (no real devices, no session
  // bus); the script above is the whole configuration. Run as root, the
  // server only warns that it is meant for users.
  pid_ = spawn({"pulseaudio", "-n", "-F", (folder_ / "server.pa").string(), "--daemonize=no",
                "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                "--disable-shm=yes", "--log-target=stderr"},
               &actions);
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (runQuietly("pactl info") == 0) {
      ready_ = true;
      break;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
}

TestSoundServer::~TestSoundServer() {
  end(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string TestSoundServer::log() const {
  std::ifstream file(folder_ / "server.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int TestSoundServer::recordingStreams() const {
  FILE* list = popen("pactl list short source-outputs 2>/dev/null", "r");
  if (!list) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(list)) != EOF;) lines += c == '\n';
  const int status = pclose(list);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? lines : -1;
}

TestTone::TestTone(double frequency, double amplitude) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  pid_ = spawn({"pacat", "--playback", "--raw", "--format=float32le",
                "--rate=" + std::to_string(TestSoundServer::rate), "--channels=2",
                std::string("--device=") + TestSoundServer::outputName, "--latency-msec=40"},
               &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  input_ = ends[1];
  writer_ = std::thread([this, frequency, amplitude] {
    // Written as fast as pacat takes it: the pipe paces us at the play rate.
    std::vector<float> block(2 * 960);
    std::uint64_t frame = 0;
    while (!stopping_) {
      for (std::size_t i = 0; i < block.size() / 2; ++i, ++frame) {
        const double t = static_cast<double>(frame) / TestSoundServer::rate;
        block[2 * i] = block[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * t));
      }
      const auto* bytes = reinterpret_cast<const char*>(block.data());
      std::size_t left = block.size() * sizeof(float);
      while (left > 0 && !stopping_) {
        const ssize_t written = write(input_, bytes, left);
        if (written <= 0) return;
        bytes += written;
        left -= static_cast<std::size_t>(written);
      }
    }
  });
}

TestTone::~TestTone() {
  stopping_ = true;
  end(pid_);  // a writer blocked on the pipe gets EPIPE now
  writer_.join();
  close(input_);
}

}  // namespace quillmere::testing
