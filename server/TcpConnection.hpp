#pragma once

#include "server/Connection.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace quillmere::server {

// A TCP connection whose socket lives on a serial executor (the server's
// queue): every socket operation, its completions and the head deadline run
// there, so a close never races a write.
class TcpConnection final : public Connection {
 public:
  // The socket's executor must be a strand.
  explicit TcpConnection(asio::ip::tcp::socket socket);

  // Reads one request head: reads of at most 8192 bytes, at most 16384 bytes
  // buffered, the blank line within `limit` of this call. Answers the head's
  // text, or nothing with the connection closed when the peer is too slow,
  // sends too much, ends early or fails. Must run on the socket's executor.
  asio::awaitable<std::optional<std::string>> receiveHead(std::chrono::steady_clock::duration limit);

  void write(std::vector<asio::const_buffer> buffers, WriteDone done) override;
  void close() override;

 private:
  void closeNow();
  std::shared_ptr<TcpConnection> self() { return std::static_pointer_cast<TcpConnection>(shared_from_this()); }

  asio::ip::tcp::socket socket_;
};

}  // namespace quillmere::server
