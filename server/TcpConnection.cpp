#include "server/TcpConnection.hpp"

#include "server/RequestHead.hpp"

#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <span>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/sendfile.h>

namespace quillmere::server {

TcpConnection::TcpConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ignored;
  // Answers end with a small last segment; waiting for the peer's ACK before
  // sending it only adds latency to every range request.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // The player starts other programs (the browser for sign-ins): they must not
  // inherit client sockets.
  ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
  // Direct sends and the drain before closing must never block a thread.
  socket_.non_blocking(true, ignored);
  // A fresh connection starts with a 16 KiB send buffer that only grows as the
  // transfer goes on; a whole block (and the head with it) then cannot go out
  // in one send, and every answer waits for the peer to read before we can
  // close. Room for two blocks lets a range answer leave in one call.
  socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(sendBufferBytes)), ignored);
}

asio::awaitable<std::optional<std::string>> TcpConnection::receiveHead(std::chrono::steady_clock::duration limit) {
  asio::steady_timer deadline(socket_.get_executor(), limit);
  deadline.async_wait([weak = std::weak_ptr<TcpConnection>(self())](std::error_code error) {
    if (error) return;
    if (auto connection = weak.lock()) connection->closeNow();
  });

  RequestHeadBuffer buffer;
  std::array<char, RequestHeadBuffer::readSize> chunk;
  while (true) {
    std::error_code error;
    {
      const std::lock_guard lock(mutex_);
      ++pendingOperations_;
    }
    const std::size_t count =
        co_await socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    finishOperation();
    if (error) break;
    const auto state = buffer.append(std::string_view(chunk.data(), count));
    if (state == RequestHeadBuffer::State::tooLarge) break;
    if (state == RequestHeadBuffer::State::complete) {
      deadline.cancel();
      co_return buffer.headText();
    }
  }
  closeNow();
  co_return std::nullopt;
}

void TcpConnection::write(std::vector<asio::const_buffer> buffers, WriteDone done) {
  send(std::move(buffers), std::move(done), 0);
}

void TcpConnection::writeBeforeFile(std::vector<asio::const_buffer> buffers, WriteDone done) {
  send(std::move(buffers), std::move(done), MSG_MORE);
}

void TcpConnection::send(std::vector<asio::const_buffer> buffers, WriteDone done,
                         asio::socket_base::message_flags flags) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    done(asio::error::bad_descriptor);
    return;
  }
  // Send what the socket takes now; the socket is in non-blocking mode, so
  // this never waits for the peer.
  std::size_t first = 0;
  std::error_code error;
  while (first < buffers.size()) {
    const std::size_t sent = socket_.send(std::span(buffers).subspan(first), flags, error);
    if (error) break;
    std::size_t left = sent;
    while (first < buffers.size() && left >= buffers[first].size()) left -= buffers[first++].size();
    if (first < buffers.size()) buffers[first] += left;
  }
  if (first == buffers.size() || (error && error != asio::error::would_block)) {
    lock.unlock();
    done(error);
    return;
  }
  // The rest waits for room on the socket's executor.
  ++pendingOperations_;
  lock.unlock();
  buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(first));
  asio::dispatch(socket_.get_executor(), [self = self(), buffers = std::move(buffers), done = std::move(done)]() mutable {
    auto& socket = self->socket_;
    asio::async_write(socket, buffers, [self = std::move(self), done = std::move(done)](std::error_code error, std::size_t) {
      self->finishOperation();
      done(error);
    });
  });
}

namespace {

// sendfile(2) has no MSG_NOSIGNAL: a peer that is gone would raise SIGPIPE and
// end the whole program. The signal is held back for this thread during the
// call and, if the call raised it, taken off again.
ssize_t sendFileWithoutSigpipe(int socket, int fd, off_t* position, std::size_t count) {
  sigset_t pipe, pending, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t sent;
  do sent = ::sendfile(socket, fd, position, count);
  while (sent < 0 && errno == EINTR);
  const int error = errno;
  // A partial send to a peer that went away raises the signal too, so look
  // whatever the result.
  if (!alreadyPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec now{};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return sent;
}

}  // namespace

void TcpConnection::writeFromFile(int fd, std::uint64_t offset, std::size_t count, FileWriteDone done) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    done(asio::error::bad_descriptor, 0);
    return;
  }
  auto position = static_cast<off_t>(offset);
  const ssize_t sent = sendFileWithoutSigpipe(socket_.native_handle(), fd, &position, count);
  const int error = errno;
  if (sent >= 0 || error != EAGAIN) {
    lock.unlock();
    done(sent >= 0 ? std::error_code() : std::error_code(error, asio::error::get_system_category()),
         sent >= 0 ? static_cast<std::size_t>(sent) : 0);
    return;
  }
  ++pendingOperations_;
  lock.unlock();
  asio::dispatch(socket_.get_executor(), [self = self(), done = std::move(done)]() mutable {
    auto& socket = self->socket_;
    socket.async_wait(asio::socket_base::wait_write, [self = std::move(self), done = std::move(done)](std::error_code error) {
      self->finishOperation();
      done(error ? error : std::error_code(asio::error::try_again), 0);
    });
  });
}

void TcpConnection::finishOperation() {
  const std::lock_guard lock(mutex_);
  --pendingOperations_;
}

void TcpConnection::close() {
  {
    // With no operation of the socket's executor pending, nothing there can
    // touch the socket, so the caller (a worker that just sent the last
    // block) closes it at once instead of waking the queue for it.
    const std::lock_guard lock(mutex_);
    if (pendingOperations_ == 0) {
      closeLocked();
      return;
    }
  }
  asio::dispatch(socket_.get_executor(), [self = self()] { self->closeNow(); });
}

void TcpConnection::closeNow() {
  const std::lock_guard lock(mutex_);
  closeLocked();
}

void TcpConnection::closeLocked() {
  if (closed_ || !socket_.is_open()) return;
  closed_ = true;
  std::error_code ignored;
  // Unread request bytes (a body we never read) would turn the close into a
  // reset, and the client could lose the answer it has not read yet. Drop what
  // has already arrived, up to a bound, before closing.
  std::array<char, 4096> scratch;
  for (std::size_t total = 0; total < 65536;) {
    std::error_code error;
    const std::size_t count = socket_.read_some(asio::buffer(scratch), error);
    if (error || count == 0) break;
    total += count;
  }
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace quillmere::server
