#pragma once

#include "server/Connection.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace quillmere::server {

// A TCP connection whose socket lives on a strand (the page server gives each
// connection its own): reads, waits for room in the send buffer and the head
// deadline run there. A write first sends what it can at once on the calling
// thread (a worker streaming a file), and a close with nothing pending on the
// strand happens on the caller too, so a streamed answer needs no hop back to
// the strand; a mutex keeps those direct calls, and the strand's operations,
// apart.
class TcpConnection final : public Connection {
 public:
  // The socket's executor must be a strand.
  explicit TcpConnection(asio::ip::tcp::socket socket);

  // Reads one request head: reads of at most 8192 bytes, at most 16384 bytes
  // buffered, the blank line within `limit` of this call. Answers the head's
  // text, or nothing with the connection closed when the peer is too slow,
  // sends too much, ends early or fails. Must run on the socket's executor.
  asio::awaitable<std::optional<std::string>> receiveHead(std::chrono::steady_clock::duration limit);

  // `done` runs on the calling thread when everything could be sent at once,
  // else on the socket's executor.
  void write(std::vector<asio::const_buffer> buffers, WriteDone done) override;
  // Sent with MSG_MORE: the head waits for the file's first block instead of
  // leaving alone in a packet (and a wake-up of the peer) of its own.
  void writeBeforeFile(std::vector<asio::const_buffer> buffers, WriteDone done) override;
  // sendfile(2) on the calling thread; a full socket is waited for on the strand.
  void writeFromFile(int fd, std::uint64_t offset, std::size_t count, FileWriteDone done) override;
  void close() override;

 private:
  void send(std::vector<asio::const_buffer> buffers, WriteDone done, asio::socket_base::message_flags flags);
  void closeNow();
  void closeLocked();
  void finishOperation();
  std::shared_ptr<TcpConnection> self() { return std::static_pointer_cast<TcpConnection>(shared_from_this()); }

  static constexpr std::size_t sendBufferBytes = 2 * 131072 + 4096;

  std::mutex mutex_;  // held by a direct send, the close and the count below
  bool closed_ = false;
  // Reads and writes started on the socket's executor and not yet completed.
  int pendingOperations_ = 0;
  asio::ip::tcp::socket socket_;
};

}  // namespace quillmere::server
