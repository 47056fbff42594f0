#pragma once

#include <asio/buffer.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillmere::server {

// One client connection as the answer senders see it: ordered writes and a
// close. The page server and the Cast file shares both answer through it, and
// tests can stand in for it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using WriteDone = std::function<void(std::error_code)>;
  using FileWriteDone = std::function<void(std::error_code, std::size_t sent)>;

  virtual ~Connection() = default;

  // Writes every byte of `buffers` in order, then calls `done` once, on the
  // connection's own serial executor. The bytes must stay valid until then
  // (keep their owner alive in `done`). Callers keep one write in flight.
  // May be called from any thread.
  virtual void write(std::vector<asio::const_buffer> buffers, WriteDone done) = 0;

  // Like `write`, for bytes that a `writeFromFile` follows at once: a socket
  // may hold them back to leave in the same packets as the file's first bytes.
  virtual void writeBeforeFile(std::vector<asio::const_buffer> buffers, WriteDone done) {
    write(std::move(buffers), std::move(done));
  }

  // Sends up to `count` bytes of the open file `fd` from `offset` straight
  // from the page cache, without copying them through this process. `done`
  // gets the bytes sent, 0 when the file ends at `offset`; the error
  // `try_again` says the peer's buffer was full and has room now: call again.
  // The default, for connections that are not sockets, answers
  // `operation_not_supported` at once: the caller then reads and writes the
  // block itself. The same threading rules as `write` apply.
  virtual void writeFromFile(int fd, std::uint64_t offset, std::size_t count, FileWriteDone done);

  // Ends the connection; a write in flight ends with an error. May be called
  // from any thread, any number of times.
  virtual void close() = 0;

  // Sends one complete answer (head, then body unless empty) and closes the
  // connection once the write has finished, whether or not it succeeded.
  // `bodyOwner` keeps `body` alive until then.
  void sendFinal(std::string head, std::string_view body = {}, std::shared_ptr<const void> bodyOwner = {});
};

}  // namespace quillmere::server
