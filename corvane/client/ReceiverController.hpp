#pragma once

#include "corvane/client/InboundMessage.hpp"
#include "corvane/model/CastAppAvailability.hpp"
#include "corvane/model/CastAppID.hpp"
#include "corvane/model/CastApplication.hpp"
#include "corvane/model/ReceiverStatus.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class CastClient;

// The requests of the platform receiver ("receiver-0"): status, launch, stop,
// volume, availability. A plain value bound to one client; it keeps nothing, the
// client keeps the latest status.
//
// Threads: usable from any coroutine; each operation is one request on the client.
class ReceiverController {
 public:
  explicit ReceiverController(std::shared_ptr<CastClient> client) : client_(std::move(client)) {}

  const std::shared_ptr<CastClient>& client() const { return client_; }

  asio::awaitable<ReceiverStatus> getStatus();
  // Waits for the reply, then (when it does not list the application yet) as long
  // again for a status that does. Absent: the client's configured launch time-out.
  asio::awaitable<CastApplication> launch(CastAppID appID,
                                          std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
  asio::awaitable<ReceiverStatus> stop(std::string sessionID);
  asio::awaitable<void> stop(const CastApplication& application);
  // The level is kept within 0 to 1.
  asio::awaitable<ReceiverStatus> setVolume(double level);
  asio::awaitable<ReceiverStatus> setMuted(bool muted);
  asio::awaitable<std::map<std::string, CastAppAvailability>> availability(std::vector<CastAppID> appIDs);

  // The status carried by a RECEIVER_STATUS reply. Throws CastError::unexpectedResponse
  // for any other reply and the decoder's JSONDecodingError for a bad status.
  static ReceiverStatus decodeStatus(const InboundMessage& reply);
  static double clampedLevel(double level);

 private:
  asio::awaitable<InboundMessage> send(JSONValue payload,
                                       std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
  std::shared_ptr<CastClient> client_;
};

}  // namespace corvane
