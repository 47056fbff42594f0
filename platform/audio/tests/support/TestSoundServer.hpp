#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace quillmere::testing {

// A private PulseAudio server for one test: its own runtime folder, home and
// client configuration, reached by this process through the environment (the
// way a desktop session points its programs at its server). Its one output is a
// null sink "quillmere_test" of 48 kHz float stereo, set as the default; it
// runs as root too (the server warns and carries on) and never touches the
// session's own server. Destroying it ends the server and removes its folder.
class TestSoundServer {
 public:
  struct Options {
    // False: the server has no output at all, so no default one.
    bool withOutput = true;
  };

  static constexpr const char* outputName = "quillmere_test";
  static constexpr int rate = 48000;

  TestSoundServer() : TestSoundServer(Options{}) {}
  explicit TestSoundServer(Options options);
  ~TestSoundServer();
  TestSoundServer(const TestSoundServer&) = delete;
  TestSoundServer& operator=(const TestSoundServer&) = delete;

  // Whether the server answered before the deadline (its log explains a no).
  bool ready() const { return ready_; }
  std::string log() const;
  // How many recording streams the server has now.
  int recordingStreams() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Points this process, as TestSoundServer does, at a fresh runtime folder
// where no server runs; removes the folder when destroyed.
class NoSoundServer {
 public:
  NoSoundServer();
  ~NoSoundServer();
  NoSoundServer(const NoSoundServer&) = delete;
  NoSoundServer& operator=(const NoSoundServer&) = delete;

  // Where a server's socket would be.
  std::filesystem::path socketPath() const { return folder_ / "pulse" / "native"; }

 private:
  std::filesystem::path folder_;
};

// A sine of `frequency` Hz at `amplitude` in both channels, played into the
// test server's output by pacat until destroyed.
class TestTone {
 public:
  TestTone(double frequency, double amplitude);
  ~TestTone();
  TestTone(const TestTone&) = delete;
  TestTone& operator=(const TestTone&) = delete;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread writer_;
};

// Polls `condition` until it holds or `limit` passed; whether it held. For
// what the sound server does in its own time.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(30));

// Runs `command` through the shell with this process's environment; its exit status.
int runQuietly(const std::string& command);

}  // namespace quillmere::testing
