#pragma once

// A private sound server for one test binary: PulseAudio with one null sink
// of 32-bit float stereo at 44.1 kHz, reached through its own socket, so what
// the program plays can be recorded from the sink's monitor sample for sample.
// The program reads no environment variables, but the sound server's client
// library in WebKit's processes does: `PULSE_SERVER` is set for this process
// before any web process starts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmere::testing {

class SoundServer {
 public:
  static constexpr int rate = 44100;
  static constexpr int channels = 2;

  // Starts the server and points this process's sound clients at it; false
  // when it did not come up.
  bool start() {
    char pattern[] = "/tmp/qs-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "home");
    const std::string socket = (folder_ / "native").string();
    // As root PulseAudio runs in its per-user mode after a warning; the
    // runtime and home folders keep it, its cookie and its state private.
    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--disallow-exit", "--log-target=stderr", "--log-level=error",
                     "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                     "-L", "module-null-sink sink_name=quillmere_test rate=44100 format=float32le channels=2"},
                    {"HOME=" + (folder_ / "home").string(), "PULSE_RUNTIME_PATH=" + folder_.string(),
                     "XDG_RUNTIME_DIR=" + folder_.string()});
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    unsetenv("PULSE_SINK");
    for (int i = 0; i < 100; ++i) {
      if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ~SoundServer() {
    stopRecording();
    end(server_);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // Records the sink's monitor from now on: returns once the first recorded
  // frames have reached the file (false when none came within seconds).
  bool startRecording() {
    stopRecording();
    const auto file = folder_ / "recording.raw";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    recorder_ = spawn({"parec", "-d", "quillmere_test.monitor", "--format=float32le", "--rate=44100", "--channels=2",
                       "--raw", "--latency-msec=20", file.string()},
                      {});
    for (int i = 0; i < 1000; ++i) {
      if (std::filesystem::exists(file) && std::filesystem::file_size(file, ignored) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Stops recording and answers what was recorded, interleaved.
  std::vector<float> stopRecording() {
    if (recorder_ <= 0) return {};
    end(recorder_, SIGINT);
    std::ifstream file(folder_ / "recording.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float) / channels * channels);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  static pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment) {
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
  }

  static void end(pid_t& pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path folder_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace quillmere::testing
