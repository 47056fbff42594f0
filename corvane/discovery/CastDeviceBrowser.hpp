#pragma once

#include "corvane/discovery/CastDiscovery.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The latest receiver list for a user interface.
//
// Threads: lives on the main executor; run() and every property read run there,
// and observers are told there, after a property changed (never for an equal value).
class CastDeviceBrowser {
 public:
  enum class Property { devices, problem, isBrowsing };
  using Observer = std::function<void(Property)>;

  explicit CastDeviceBrowser(asio::any_io_executor mainExecutor,
                             MakeDiscoveryBackend makeBackend = CastDiscovery::defaultBackend());

  const std::vector<CastDevice>& devices() const { return devices_; }
  // The latest waiting or failure text; cleared by the next device list.
  const std::optional<std::string>& problem() const { return problem_; }
  bool isBrowsing() const { return isBrowsing_; }

  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

  // Browses until the browser fails or the calling task is cancelled; never fails.
  asio::awaitable<void> run();

 private:
  template <class T>
  void store(T& field, T value, Property property);

  asio::any_io_executor main_;
  MakeDiscoveryBackend makeBackend_;
  std::vector<CastDevice> devices_;
  std::optional<std::string> problem_;
  bool isBrowsing_ = false;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace corvane
