#pragma once

#include "corvane/transport/CastTransport.hpp"
#include "corvane/transport/NetworkEndpoint.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace corvane {

struct NetworkTransportTiming {
  // Limit for open(): connection and TLS handshake together.
  std::chrono::nanoseconds connectTimeout = std::chrono::seconds(10);
  // Idle time before the first keep-alive probe.
  std::chrono::seconds keepAliveIdle = std::chrono::seconds(10);
};

// TLS over TCP to a receiver. Receivers present device certificates that chain to
// no public root, so this transport accepts whatever certificate is presented; that
// permissive check never leaves this class (see NetworkTransport.cpp).
//
// Threads: every socket operation runs on the transport's own strand; open(),
// send() and close() may be called from any thread or coroutine. The open state is
// guarded by a mutex, held only around reading and changing it.
class NetworkTransport final : public CastTransport {
 public:
  using Timing = NetworkTransportTiming;

  NetworkTransport(asio::any_io_executor executor, NetworkEndpoint endpoint, Timing timing = {});
  static std::shared_ptr<NetworkTransport> make(asio::any_io_executor executor, std::string host,
                                                std::uint16_t port = NetworkEndpoint::defaultPort,
                                                Timing timing = {});
  // Releasing the transport ends its connection.
  ~NetworkTransport() override;

  asio::awaitable<void> open() override;
  asio::awaitable<void> send(Bytes bytes) override;
  quillmere::platform::AsyncStream<Bytes>& inbound() override;
  void close() override;

  const NetworkEndpoint& endpoint() const { return endpoint_; }
  const Timing& timing() const { return timing_; }

  // The kernel's own limit for establishing TCP: the whole seconds of the open
  // limit, kept within 1 to 120 seconds.
  static std::chrono::seconds tcpConnectionTimeout(std::chrono::nanoseconds connectTimeout);

  // Largest chunk handed to the inbound stream.
  static constexpr std::size_t maximumChunk = 65536;

 private:
  class Link;
  NetworkEndpoint endpoint_;
  Timing timing_;
  std::shared_ptr<Link> link_;
};

}  // namespace corvane
