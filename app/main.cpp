#include "app/Application.hpp"

int main(int argc, char** argv) {
  // Each subsystem's bridge joins here when it lands.
  quillmere::app::BridgeFactories bridges;
  return quillmere::app::runApplication(argc, argv, std::move(bridges));
}
