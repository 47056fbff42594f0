#include "cast-bridge/RouteProbe.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <system_error>

#include "cast-bridge/CastTexts.hpp"
#include "platform/runtime/TaskRace.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {
namespace {

using asio::ip::tcp;

// What a connection that is still coming up looks like: no route yet, or no
// one listening yet. Anything else is the connection's own failure.
bool worthRetrying(const std::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::network_unreachable ||
         error == asio::error::host_unreachable || error == asio::error::timed_out ||
         error == asio::error::network_down || error == asio::error::connection_reset;
}

std::optional<asio::ip::address> addressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes, v6->sin6_scope_id);
  }
  return std::nullopt;
}

asio::awaitable<std::vector<tcp::endpoint>> candidates(const corvane::NetworkEndpoint::HostPort& target) {
  std::error_code error;
  const auto address = asio::ip::make_address(target.host, error);
  if (!error) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, target.port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto results = co_await resolver.async_resolve(target.host, std::to_string(target.port),
                                                       asio::redirect_error(asio::use_awaitable, error));
  std::vector<tcp::endpoint> found;
  if (!error) {
    for (const auto& entry : results) found.push_back(entry.endpoint());
  }
  co_return found;
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Connects until a connection is ready; only the caller's limit ends the
// attempts that found no route or no listener yet.
asio::awaitable<asio::ip::address> connectUntilReady(corvane::NetworkEndpoint::HostPort target,
                                                     std::chrono::steady_clock::duration retryPause) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto resolving = candidates(target);
    const auto endpoints = co_await std::move(resolving);
    std::error_code error = asio::error::host_not_found;
    if (!endpoints.empty()) {
      tcp::socket socket(executor);
      co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, error));
      if (!error) {
        const auto local = socket.local_endpoint(error);
        std::error_code ignored;
        socket.close(ignored);
        if (error) throw std::system_error(error);
        const auto interfaces = interfaceAddresses();
        const auto address = interfaces ? shareableAddress(local.address(), *interfaces) : std::nullopt;
        if (!address) throw server::CastFailure(std::string(texts::noLocalAddress));
        co_return *address;
      }
    }
    if (error != asio::error::host_not_found && !worthRetrying(error)) throw std::system_error(error);
    co_await pause(retryPause);
  }
}

}  // namespace

asio::awaitable<asio::ip::address> localAddressToward(asio::any_io_executor background,
                                                      corvane::NetworkEndpoint endpoint, RouteProbeTiming timing) {
  const auto target = endpoint.connectAddress();
  if (!target) throw server::CastFailure(std::string(texts::noRoute));
  // The connection and its limit share one strand of their own, so whichever
  // ends first cancels the other before the caller resumes, exactly once.
  auto strand = asio::make_strand(background);
  auto probe = asio::co_spawn(
      strand,
      [target = *target, timing]() -> asio::awaitable<asio::ip::address> {
        auto raced = platform::firstOf<asio::ip::address>(
            [target, timing] { return connectUntilReady(target, timing.retryPause); },
            [timing]() -> asio::awaitable<asio::ip::address> {
              co_await pause(timing.limit);
              throw server::CastFailure(std::string(texts::noRoute));
            });
        co_return co_await std::move(raced);
      },
      asio::use_awaitable);
  co_return co_await std::move(probe);
}

std::optional<asio::ip::address> shareableAddress(const asio::ip::address& local,
                                                  const std::vector<InterfaceAddress>& interfaces) {
  if (local.is_v4()) return local;
  const auto v6 = local.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  if (!v6.is_link_local()) return local;
  std::string name;
  if (v6.scope_id() != 0) {
    std::array<char, IF_NAMESIZE> text{};
    if (::if_indextoname(v6.scope_id(), text.data()) != nullptr) name = text.data();
  } else {
    for (const auto& entry : interfaces) {
      if (entry.address.is_v6() && entry.address.to_v6().to_bytes() == v6.to_bytes()) {
        name = entry.interfaceName;
        break;
      }
    }
  }
  if (name.empty()) return std::nullopt;
  for (const auto& entry : interfaces) {
    if (entry.interfaceName == name && entry.address.is_v4()) return entry.address;
  }
  return std::nullopt;
}

std::optional<std::vector<InterfaceAddress>> interfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    if (auto address = addressOf(entry->ifa_addr)) found.push_back({entry->ifa_name, *address});
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace quillmere::cast
