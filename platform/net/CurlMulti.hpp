#pragma once

// Threads: every member runs on `strand()` only (libcurl's multi handle is not
// thread-safe); the HttpClient hops there before it calls in.

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/runtime/Runtime.hpp"

namespace quillmere::platform {

// libcurl's multi interface driven by asio: curl tells us which sockets to watch
// and when to wake it; asio waits on them (without owning them) and on one timer.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
 public:
  using Done = std::function<void(CURLcode)>;

  static std::shared_ptr<CurlMulti> create(BackgroundStrand strand);
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  const BackgroundStrand& strand() const { return strand_; }

  // Starts the transfer; `done` runs once, on the strand, after curl let go of it.
  void add(CURL* easy, Done done);
  // Stops a transfer without calling its `done`. Never call it from inside one of
  // curl's own callbacks (make the callback fail instead).
  void remove(CURL* easy);
  // Stops every transfer (their `done` is not called) and every wait.
  void shutdown();

 private:
  struct Socket {
    explicit Socket(const BackgroundStrand& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  explicit CurlMulti(BackgroundStrand strand);
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);

  void watch(curl_socket_t fd, int what);
  void forget(curl_socket_t fd);
  void arm(curl_socket_t fd, const std::shared_ptr<Socket>& socket);
  void wait(curl_socket_t fd, const std::shared_ptr<Socket>& socket, bool forWriting);
  void act(curl_socket_t fd, int events);
  void collectFinished();

  BackgroundStrand strand_;
  CURLM* multi_;
  asio::steady_timer timer_;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::map<CURL*, Done> transfers_;
};

}  // namespace quillmere::platform
