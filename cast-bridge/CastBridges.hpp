#pragma once

#include <functional>
#include <memory>

#include "bridges/BridgeFactories.hpp"
#include "cast-bridge/Chromecast.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::cast {

// What the program gives the Cast bridge; tests fill in the optional parts.
struct CastBridgeServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the bridge
  // The Cast library's session for the default media receiver when absent.
  std::function<std::shared_ptr<ReceiverSession>()> makeSession;
  // The Cast library's Avahi discovery when absent.
  std::function<corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>()> discover;
  // The program's private temporary folder when absent.
  std::shared_ptr<platform::PrivateFolder> folder;
  std::shared_ptr<platform::Clock> clock;
  Chromecast::Timing timing;
};

// Fills the "chromecast" factory.
void addCastBridge(bridges::BridgeFactories& factories, CastBridgeServices services);

}  // namespace quillmere::cast
