#pragma once

#include <memory>

#include "bridges/BridgeFactories.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::tidal {

// What the program gives the TIDAL bridge.
struct TidalBridgeServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the bridge
  std::shared_ptr<platform::UserDefaults> defaults;
};

// Fills the "tidalRemote" factory: the bridge with its own HTTP clients, the
// Secret Service, the boot clock, the hosts from the defaults, the sign-in
// app's client id of this build and the pinned preview modules.
void addTidalBridge(bridges::BridgeFactories& factories, TidalBridgeServices services);

}  // namespace quillmere::tidal
