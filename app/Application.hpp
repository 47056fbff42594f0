#pragma once

#include <functional>
#include <memory>

#include "bridges/BridgeFactories.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::app {

// What the program has made by the time its bridges are made: the subsystems'
// factories need the executors and the defaults store of this one run.
struct ProgramServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives every bridge
  std::shared_ptr<platform::UserDefaults> defaults;
};

// The program: one GtkApplication (single instance: a second launch hands its
// URLs to the running one and ends), its delegate, and the shared runtime.
// Quitting, closing the last window, SIGTERM and SIGINT all end the main loop,
// after which the delegate's shutdown order runs once. `addBridges` fills in the
// subsystems' factories once the services exist.
int runApplication(int argc, char** argv,
                   std::function<void(bridges::BridgeFactories&, const ProgramServices&)> addBridges);

}  // namespace quillmere::app
