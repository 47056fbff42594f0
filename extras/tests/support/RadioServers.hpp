#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::testing {

// One metadata block as a station sends it: the length byte, then the text
// padded with NULs to a multiple of 16.
platform::Bytes icyBlock(const std::string& text);

// A station's audio and titles: `interval` audio bytes, then a block, for
// each title in turn.
platform::Bytes icyStream(std::int64_t interval, const std::vector<std::string>& titles);

// A radio server that does what a test scripts, one connection at a time on a
// thread of its own: for what icecast never does (stalls, a broken interval,
// odd status lines, redirects elsewhere).
class ScriptedRadioServer {
 public:
  class Connection {
   public:
    explicit Connection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    // The request head, up to the blank line.
    std::string readHead();
    bool write(std::string_view text);
    bool write(const platform::Bytes& bytes);
    // Waits until the client closes its end; false when it is still open
    // after `limit`.
    bool waitForClientClose(std::chrono::milliseconds limit);

   private:
    asio::ip::tcp::socket socket_;
  };
  using Script = std::function<void(Connection&, const std::string& requestHead)>;

  explicit ScriptedRadioServer(Script script);
  ~ScriptedRadioServer();

  std::string url(const std::string& path = "/stream") const;
  unsigned short port() const { return port_; }
  std::vector<std::string> requests() const;

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread accepting_;
};

// Debian's icecast2 on loopback with ffmpeg as its source, sending a tone as
// MP3 to the mount "/live.mp3"; the title changes through icecast's admin
// interface, as a station's playout software changes it.
class IcecastStation {
 public:
  IcecastStation();
  ~IcecastStation();
  // Whether the mount is up and streaming (within `limit`).
  bool waitUntilLive(std::chrono::milliseconds limit);
  bool setTitle(const std::string& title);
  std::string streamUrl() const;
  unsigned short port() const { return port_; }

 private:
  std::filesystem::path folder_;
  unsigned short port_ = 0;
  pid_t server_ = 0;
  pid_t source_ = 0;
};

// A GET to 127.0.0.1 (HTTP/1.0); the whole answer, empty when it failed.
std::string plainGet(unsigned short port, const std::string& target, const std::string& extraHeaders = "");

unsigned short freeLoopbackPort();

}  // namespace quillmere::testing
