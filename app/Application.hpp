#pragma once

#include <memory>

#include "app/Bridges.hpp"

namespace quillmere::app {

// The program: one GtkApplication (single instance: a second launch hands its
// URLs to the running one and ends), its delegate, and the shared runtime.
// Quitting, closing the last window, SIGTERM and SIGINT all end the main loop,
// after which the delegate's shutdown order runs once.
int runApplication(int argc, char** argv, BridgeFactories bridges);

}  // namespace quillmere::app
