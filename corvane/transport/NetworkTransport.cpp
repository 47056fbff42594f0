#include "corvane/transport/NetworkTransport.hpp"

#include "corvane/wire/CastError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace corvane {

namespace {

using quillmere::platform::AsyncStream;
using quillmere::platform::StreamBuffering;
using tcp = asio::ip::tcp;

std::exception_ptr connectionFailure(const std::string& text) {
  return std::make_exception_ptr(CastError::connectionFailed(text));
}

// Receivers identify themselves with certificates issued under their maker's own
// device root, and the address came from the local network's service discovery,
// so there is nothing a public trust store could check here. Accepting every
// certificate keeps the channel encrypted but unauthenticated; the context is
// private to this file so no other connection can inherit it.
asio::ssl::context makeReceiverContext() {
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.set_verify_mode(asio::ssl::verify_none);
  return context;
}

template <typename Socket, typename Option>
void setSocketOption(Socket& socket, int level, int name, Option value) {
  ::setsockopt(socket.native_handle(), level, name, &value, sizeof value);
}

}  // namespace

std::chrono::seconds NetworkTransport::tcpConnectionTimeout(std::chrono::nanoseconds connectTimeout) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(connectTimeout);
  return std::clamp(whole, std::chrono::seconds(1), std::chrono::seconds(120));
}

// The connection and everything its coroutines touch. Coroutines hold it strongly;
// closing the socket ends every one of them, so the facade's close() (also run by
// its destructor) is what releases it.
class NetworkTransport::Link : public std::enable_shared_from_this<Link> {
 public:
  Link(asio::any_io_executor executor, NetworkEndpoint endpoint, Timing timing)
      : strand_(asio::make_strand(executor)),
        endpoint_(std::move(endpoint)),
        timing_(timing),
        context_(makeReceiverContext()),
        stream_(strand_, context_),
        resolver_(strand_),
        openTimer_(strand_),
        inbound_(AsyncStream<Bytes>::make(StreamBuffering::unbounded())),
        readBuffer_(maximumChunk) {}

  enum class Phase { idle, opening, open, closed };

  // Claims the one open() a transport allows. Nothing when the caller may go ahead,
  // else what open() answers at once.
  std::optional<std::exception_ptr> beginOpen() {
    std::lock_guard lock(mutex_);
    switch (phase_) {
      case Phase::idle:
        phase_ = Phase::opening;
        return std::nullopt;
      case Phase::open:
        return std::exception_ptr();
      case Phase::opening:
      case Phase::closed:
        break;
    }
    return connectionFailure("Transport cannot be reopened");
  }

  asio::awaitable<void> connect() {
    auto self = shared_from_this();
    openTimer_.expires_after(timing_.connectTimeout);
    openTimer_.async_wait([weak = weak_from_this()](std::error_code error) {
      if (error) return;
      if (auto link = weak.lock()) link->finishOpening(connectionFailure("Connection timed out"));
    });

    std::exception_ptr failure;
    try {
      co_await establish();
    } catch (const CastError&) {
      failure = std::current_exception();
    } catch (const asio::system_error& error) {
      // An abort is either our own doing (close, time-out: they already finished
      // opening) or the cancellation of the task waiting in open().
      failure = error.code() == asio::error::operation_aborted ? std::current_exception()
                                                               : connectionFailure(error.code().message());
    } catch (const std::exception& error) {
      failure = connectionFailure(error.what());
    }

    bool ready = false;
    {
      std::lock_guard lock(mutex_);
      if (!failure && phase_ == Phase::opening) {
        phase_ = Phase::open;
        ready = true;
      }
    }
    if (ready) {
      openTimer_.cancel();
      asio::co_spawn(strand_, receive(std::move(self)), asio::detached);
      co_return;
    }
    if (failure) finishOpening(failure);
    std::rethrow_exception(openFailure());
  }

  // Opening ends in failure, once: the waiting open() gets the error, the
  // connection goes and the stream ends with the same error.
  void finishOpening(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::opening) return;
      phase_ = Phase::closed;
      openFailure_ = failure;
    }
    asio::post(strand_, [self = shared_from_this()] { self->cancelConnection(); });
    inbound_.second.fail(failure);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::opening) openFailure_ = connectionFailure("Connection closed");
      phase_ = Phase::closed;
    }
    asio::post(strand_, [self = shared_from_this()] { self->cancelConnection(); });
    inbound_.second.finish();
  }

  asio::awaitable<void> send(Bytes bytes) {
    auto self = shared_from_this();
    auto pending = std::make_shared<PendingWrite>(strand_, std::move(bytes));
    writes_.push_back(pending);
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(strand_, writeQueued(self), asio::detached);
    }
    if (!pending->finished) {
      std::error_code ignored;
      co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!pending->finished) throw asio::system_error(asio::error::operation_aborted);
    if (pending->error) throw CastError::connectionFailed(pending->error.message());
  }

  AsyncStream<Bytes>& inbound() { return inbound_.first; }
  asio::strand<asio::any_io_executor>& strand() { return strand_; }

 private:
  struct PendingWrite {
    PendingWrite(asio::strand<asio::any_io_executor>& strand, Bytes b)
        : bytes(std::move(b)), done(strand, asio::steady_timer::time_point::max()) {}
    Bytes bytes;
    asio::steady_timer done;  // cancelled when the write has ended
    bool finished = false;
    std::error_code error;
  };

  asio::awaitable<void> establish() {
    const auto address = endpoint_.connectAddress();
    if (!address) throw CastError::connectionFailed("The service has no resolved address");
    const auto results = co_await resolver_.async_resolve(address->host, std::to_string(address->port),
                                                          tcp::resolver::numeric_service, asio::use_awaitable);
    auto& socket = stream_.lowest_layer();
    std::error_code lastError = asio::error::host_not_found;
    for (const auto& entry : results) {
      if (socket.is_open()) socket.close();
      socket.open(entry.endpoint().protocol());
      const auto limit = tcpConnectionTimeout(timing_.connectTimeout);
      setSocketOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<unsigned>(limit.count() * 1000));
      lastError = {};
      co_await socket.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, lastError));
      if (!lastError) break;
      if (lastError == asio::error::operation_aborted) throw asio::system_error(lastError);
    }
    if (lastError) throw asio::system_error(lastError);
    // The establishment limit must not outlive establishment: an idle connection is
    // watched by keep-alive and by the client's heartbeat instead.
    setSocketOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, 0u);
    socket.set_option(tcp::no_delay(true));
    socket.set_option(asio::socket_base::keep_alive(true));
    setSocketOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(timing_.keepAliveIdle.count()));
    co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    handshakeDone_ = true;
  }

  asio::awaitable<void> receive([[maybe_unused]] std::shared_ptr<Link> keepAlive) {
    auto& producer = inbound_.second;
    for (;;) {
      std::error_code error;
      const std::size_t count = co_await stream_.async_read_some(
          asio::buffer(readBuffer_), asio::redirect_error(asio::use_awaitable, error));
      if (count > 0) producer.yield(Bytes(readBuffer_.begin(), readBuffer_.begin() + std::ptrdiff_t(count)));
      if (!error) continue;
      // A receiver that ends its side, with or without a TLS close, has simply finished.
      if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        producer.finish();
      } else {
        producer.fail(connectionFailure(error.message()));
      }
      cancelConnection();
      co_return;
    }
  }

  // asio allows one write at a time on a stream; sends queue here and go out
  // whole, in the order they were made.
  asio::awaitable<void> writeQueued([[maybe_unused]] std::shared_ptr<Link> keepAlive) {
    while (!writes_.empty()) {
      auto pending = writes_.front();
      writes_.pop_front();
      std::error_code error;
      if (!handshakeDone_ || isClosed() || !stream_.lowest_layer().is_open()) {
        error = asio::error::not_connected;
      } else {
        co_await asio::async_write(stream_, asio::buffer(pending->bytes),
                                   asio::redirect_error(asio::use_awaitable, error));
      }
      pending->error = error;
      pending->finished = true;
      pending->done.cancel();
    }
    writing_ = false;
  }

  // On the strand.
  void cancelConnection() {
    openTimer_.cancel();
    resolver_.cancel();
    handshakeDone_ = false;
    std::error_code ignored;
    auto& socket = stream_.lowest_layer();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
  }

  // close() runs on the caller's thread and the socket goes on the strand later;
  // what is sent in between must fail like a send on a cancelled connection.
  bool isClosed() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::closed;
  }

  std::exception_ptr openFailure() {
    std::lock_guard lock(mutex_);
    return openFailure_ ? openFailure_ : connectionFailure("Connection closed");
  }

  asio::strand<asio::any_io_executor> strand_;
  const NetworkEndpoint endpoint_;
  const Timing timing_;
  asio::ssl::context context_;
  asio::ssl::stream<tcp::socket> stream_;
  tcp::resolver resolver_;
  asio::steady_timer openTimer_;

  std::mutex mutex_;
  Phase phase_ = Phase::idle;           // guarded by mutex_
  std::exception_ptr openFailure_;      // guarded by mutex_; what a failed open() throws

  std::pair<AsyncStream<Bytes>, AsyncStream<Bytes>::Continuation> inbound_;
  Bytes readBuffer_;
  // On the strand only.
  std::deque<std::shared_ptr<PendingWrite>> writes_;
  bool writing_ = false;
  bool handshakeDone_ = false;
};

NetworkTransport::NetworkTransport(asio::any_io_executor executor, NetworkEndpoint endpoint, Timing timing)
    : endpoint_(std::move(endpoint)), timing_(timing), link_(std::make_shared<Link>(executor, endpoint_, timing_)) {}

std::shared_ptr<NetworkTransport> NetworkTransport::make(asio::any_io_executor executor, std::string host,
                                                         std::uint16_t port, Timing timing) {
  return std::make_shared<NetworkTransport>(std::move(executor), NetworkEndpoint::hostPort(std::move(host), port),
                                            timing);
}

NetworkTransport::~NetworkTransport() { link_->close(); }

asio::awaitable<void> NetworkTransport::open() {
  if (auto answer = link_->beginOpen()) {
    if (*answer) std::rethrow_exception(*answer);
    co_return;
  }
  co_await asio::co_spawn(link_->strand(), link_->connect(), asio::use_awaitable);
}

asio::awaitable<void> NetworkTransport::send(Bytes bytes) {
  co_await asio::co_spawn(link_->strand(), link_->send(std::move(bytes)), asio::use_awaitable);
}

quillmere::platform::AsyncStream<Bytes>& NetworkTransport::inbound() { return link_->inbound(); }

void NetworkTransport::close() { link_->close(); }

}  // namespace corvane
