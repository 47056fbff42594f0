#pragma once

#include "corvane/transport/NetworkEndpoint.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One resolved service of a browse: where it is and its TXT record, when it has one.
struct BrowseResult {
  NetworkEndpoint endpoint;
  std::optional<std::map<std::string, std::string>> txt;
};

// A DNS-SD browser for one service type, behind which the system's daemon (or a
// test's fake) sits.
//
// Threads: the handlers run on the backend's own thread, one at a time. cancel()
// and the destructor may be called from any thread, that one included; no handler
// starts after cancel() returns.
class DiscoveryBackend {
 public:
  struct Handlers {
    // The complete current set, after every change.
    std::function<void(std::vector<BrowseResult>)> results;
    // Browsing cannot go on for now (no daemon); it resumes by itself.
    std::function<void(std::string)> waiting;
    // Browsing has ended for good.
    std::function<void(std::string)> failed;
  };

  virtual ~DiscoveryBackend() = default;
  virtual void start(const std::string& serviceType, const std::optional<std::string>& domain, Handlers handlers) = 0;
  virtual void cancel() = 0;
};

using MakeDiscoveryBackend = std::function<std::shared_ptr<DiscoveryBackend>()>;

}  // namespace corvane
