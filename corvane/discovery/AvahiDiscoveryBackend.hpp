#pragma once

#include "corvane/discovery/DiscoveryBackend.hpp"

#include <memory>

namespace corvane {

// Browsing through the Avahi daemon over D-Bus, with Avahi's threaded poll: one
// thread per browser, on which every Avahi callback and every handler runs, so
// the caller's executor never blocks on the daemon.
//
// Where no daemon runs (or it goes away), the browser reports `waiting` with
// Avahi's own text and reconnects by itself when the daemon comes back; the
// results of the lost daemon are withdrawn first.
class AvahiDiscoveryBackend final : public DiscoveryBackend {
 public:
  AvahiDiscoveryBackend();
  ~AvahiDiscoveryBackend() override;

  void start(const std::string& serviceType, const std::optional<std::string>& domain, Handlers handlers) override;
  void cancel() override;

  static std::shared_ptr<DiscoveryBackend> make() { return std::make_shared<AvahiDiscoveryBackend>(); }

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane
