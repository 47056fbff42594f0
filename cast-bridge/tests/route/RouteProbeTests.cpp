// The route probe on real interfaces, in the namespaces route-probe-test.sh
// makes: the local address toward each of the peer's addresses, link-local
// IPv6 mapped to its interface's IPv4, and the limit for what never answers.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/RouteProbe.hpp"
#include "platform/runtime/FileDescriptor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {
namespace {

using namespace std::chrono_literals;

// A listener on [::]:8009 in the peer's namespace, made by a thread that
// enters it (sockets stay in the namespace they were made in).
platform::FileDescriptor listenInPeer(const char* namespacePath) {
  platform::FileDescriptor listener;
  std::thread([&] {
    platform::FileDescriptor peer(::open(namespacePath, O_RDONLY | O_CLOEXEC));
    if (!peer.valid() || ::setns(peer.get(), CLONE_NEWNET) != 0) return;
    platform::FileDescriptor fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int no = 0, yes = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(8009);
    any.sin6_addr = in6addr_any;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd.get(), 16) == 0)
      listener = std::move(fd);
  }).join();
  return listener;
}

class RouteProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* peer = std::getenv("QUILLMERE_PEER_NETNS");
    if (!peer) GTEST_SKIP() << "runs inside route-probe-test.sh";
    listener = listenInPeer(peer);
    ASSERT_TRUE(listener.valid());
  }

  // The probe's address, or the sentence of its CastFailure.
  std::string probe(const std::string& host, std::uint16_t port = 8009) {
    RouteProbeTiming timing;
    timing.limit = 2s;
    timing.retryPause = 50ms;
    auto future = asio::co_spawn(io,
                                 localAddressToward(runtime.backgroundExecutor(),
                                                    corvane::NetworkEndpoint::hostPort(host, port), timing),
                                 asio::use_future);
    while (future.wait_for(0s) != std::future_status::ready) {
      io.run_for(5ms);
      io.restart();
    }
    try {
      return future.get().to_string();
    } catch (const server::CastFailure& failure) {
      return failure.errorDescription();
    } catch (const std::exception& other) {
      return std::string("other: ") + other.what();
    }
  }

  platform::FileDescriptor listener;
  asio::io_context io;
  platform::Runtime runtime{1, 1};
};

TEST_F(RouteProbe, TheLocalAddressTowardEachOfThePeersAddresses) {
  EXPECT_EQ(probe("10.47.0.2"), "10.47.0.1");
  EXPECT_EQ(probe("fd47::2"), "fd47::1") << "a unique-local address is shared as it is";
  EXPECT_EQ(probe("fe80::b1%qp0"), "10.47.0.1") << "link-local: the IPv4 address of the same interface";
  EXPECT_EQ(probe("fe80::b2%qq0"), texts::noLocalAddress) << "an interface without IPv4";
}

TEST_F(RouteProbe, WhatNeverAcceptsEndsAtTheLimit) {
  for (const auto& [host, port] : {std::pair<std::string, std::uint16_t>{"10.47.0.99", 8009}, {"10.47.0.2", 9},
                                   {"10.99.0.1", 8009}}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(host, port), texts::noRoute) << host << ":" << port;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms) << "retried until the limit";
  }
}

}  // namespace
}  // namespace quillmere::cast
