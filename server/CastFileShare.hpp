#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillmere::server {

class Connection;

// One local file offered to Cast receivers on its own listener. The Cast
// bridge holds it while a load uses it and hands it back to
// `PlayerServer::stopCastShare`.
//
// Threads: `listener`, `url`, `closed` and `connections` belong to the
// server's queue; the bridge reads `url` only after `shareForCast` returned
// the share. `wasRequested` may be read from any thread.
class CastFileShare {
 public:
  explicit CastFileShare(std::shared_ptr<asio::ip::tcp::acceptor> listener) : listener(std::move(listener)) {}
  CastFileShare(const CastFileShare&) = delete;
  CastFileShare& operator=(const CastFileShare&) = delete;
  // A share dropped without stopCastShare would otherwise keep listening on
  // the local network for the rest of the run.
  ~CastFileShare() {
    asio::post(listener->get_executor(), [listener = listener] {
      std::error_code ignored;
      listener->close(ignored);
    });
  }

  // Whether a receiver ever sent GET or HEAD for the shared path; only ever
  // goes from false to true.
  bool wasRequested() const {
    std::lock_guard lock(requestMutex_);
    return receivedRequest_;
  }
  void recordRequest() {
    std::lock_guard lock(requestMutex_);
    receivedRequest_ = true;
  }

  const std::shared_ptr<asio::ip::tcp::acceptor> listener;
  // The address receivers fetch the file from, "http://<host>:<port>/audio/<uuid>.<ext>";
  // set once, when the listener is ready.
  std::optional<std::string> url;
  bool closed = false;
  // The open connections by identity; at most `maxConnections`.
  std::map<const Connection*, std::shared_ptr<Connection>> connections;
  // A receiver fetches ranges over a few parallel connections; more than this
  // from one peer is not a player.
  static constexpr std::size_t maxConnections = 12;

 private:
  mutable std::mutex requestMutex_;
  bool receivedRequest_ = false;
};

}  // namespace quillmere::server
