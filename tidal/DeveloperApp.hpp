#pragma once

// Threads: main thread only (the environment's main executor); its one token
// renewal runs there too.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/SharedTask.hpp"
#include "tidal/TidalEnvironment.hpp"
#include "tidal/TokenGrants.hpp"

namespace quillmere::tidal {

// The user's own TIDAL developer app, which previews and track details run on:
// its client id and secret, typed into the page, and a client-credentials
// token. The id is remembered across runs; the secret lives in this object
// only, for this run, and never reaches a file, the Secret Service, a log or a
// reply.
class DeveloperApp : public std::enable_shared_from_this<DeveloperApp> {
 public:
  static constexpr std::string_view clientIdKey = "tidal-client-id";

  // `stopPlayer` runs on every disconnect: a preview may be playing on the
  // token of the app that goes.
  DeveloperApp(TidalEnvironment environment, std::function<void()> stopPlayer);

  // Trims both, checks them, forgets any earlier app, and asks for a token.
  // Throws TidalError(userAuthenticationRequired) for an id or secret that
  // fails its check (nothing changes) or a refused one (disconnected), and
  // TidalError(cancelled) when another connect or a disconnect came first.
  asio::awaitable<void> connect(std::string clientID, std::string secret);
  void disconnect();
  // A current access token, renewed once for every caller that waits.
  asio::awaitable<std::string> token();

  bool connected() const { return credentials_.has_value(); }
  std::optional<std::string> clientID() const;
  // The last id that connected, kept for the page to offer again.
  std::string rememberedClientID() const;

 private:
  struct Credentials {
    std::string id;
    std::string secret;
  };

  asio::awaitable<DeveloperGrant> requestGrant(Credentials credentials);
  void storeGrant(const DeveloperGrant& grant);

  TidalEnvironment environment_;
  std::function<void()> stopPlayer_;
  std::optional<Credentials> credentials_;
  std::optional<DeveloperGrant> grant_;
  platform::BootClock::time_point expiry_{};
  // Replaced on every disconnect (and so every connect): a token request that
  // finds it changed when its answer comes keeps nothing.
  std::uint64_t revision_ = 0;
  std::shared_ptr<platform::SharedTask<DeveloperGrant>> refresh_;
};

}  // namespace quillmere::tidal
