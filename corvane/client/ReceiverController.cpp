/*
 * Sends requests to the platform receiver in the receiver namespace and turns the replies into
 * typed results. The status methods build a request with requestOf(), await send() and pass the
 * reply to decodeStatus(), which throws unless it holds a receiver status; availability() reads
 * its own kind of reply. launch() may need more than the reply, and then watches later statuses
 * against a timer.
 */
#include "corvane/client/ReceiverController.hpp"

#include "corvane/client/CastClient.hpp"
#include "platform/runtime/TaskRace.hpp"
#include "corvane/wire/CastEndpoint.hpp"

#include <cmath>

namespace corvane {

namespace {

// Built outside the coroutines: g++ 12 rejects braced string literals inside them.
JSONValue requestOf(const char* type) {
  JSONValue::Object request;
  request.emplace("type", JSONValue(type));
  return request;
}

JSONValue requestOf(const char* type, const char* key, JSONValue value) {
  auto request = requestOf(type);
  request.objectValue()->emplace(key, std::move(value));
  return request;
}

JSONValue getStatusRequest() { return requestOf("GET_STATUS"); }

}  // namespace

asio::awaitable<InboundMessage> ReceiverController::send(JSONValue payload,
                                                          std::optional<std::chrono::nanoseconds> timeout) {
  return client_->requestJSON(std::move(payload), CastNamespace::receiver, CastEndpoint::platformReceiver, timeout);
}

// A RECEIVER_STATUS without a status member falls through to the throw as well. The error carries
// the type of the reply, or "untyped message" when it has none.
ReceiverStatus ReceiverController::decodeStatus(const InboundMessage& reply) {
  const auto type = reply.type();
  if (type == "RECEIVER_STATUS") {
    if (const auto* status = reply.member("status")) return decodeJSON<ReceiverStatus>(*status);
  }
  throw CastError::unexpectedResponse(type.value_or("untyped message"));
}

// 1.2 becomes 1 and -0.1 becomes 0, while 0.4 passes unchanged.
double ReceiverController::clampedLevel(double level) {
  // NaN passes through on purpose: the request then fails to encode, before sending.
  if (level <= 0) return 0;
  if (level > 1) return 1;
  return level;
}

asio::awaitable<ReceiverStatus> ReceiverController::getStatus() {
  co_return decodeStatus(co_await send(getStatusRequest()));
}

asio::awaitable<ReceiverStatus> ReceiverController::stop(std::string sessionID) {
  co_return decodeStatus(co_await send(requestOf("STOP", "sessionId", sessionID)));
}

asio::awaitable<void> ReceiverController::stop(const CastApplication& application) {
  // The status is dropped, but decoding it still makes an unexpected reply throw. application is a
  // reference read when the coroutine first runs, so it must live until then.
  decodeStatus(co_await send(requestOf("STOP", "sessionId", application.sessionId)));
}

asio::awaitable<ReceiverStatus> ReceiverController::setVolume(double level) {
  CastVolume volume;
  // Only level is set here, and only muted in setMuted().
  volume.level = clampedLevel(level);
  co_return decodeStatus(co_await send(requestOf("SET_VOLUME", "volume", encodeJSON(volume))));
}

asio::awaitable<ReceiverStatus> ReceiverController::setMuted(bool muted) {
  CastVolume volume;
  volume.muted = muted;
  co_return decodeStatus(co_await send(requestOf("SET_VOLUME", "volume", encodeJSON(volume))));
}

asio::awaitable<std::map<std::string, CastAppAvailability>> ReceiverController::availability(
    std::vector<CastAppID> appIDs) {
  const auto reply =
      co_await send(requestOf("GET_APP_AVAILABILITY", "appId", encodeJSON(appIDs)));
  const auto* availability = reply.member("availability");
  if (!availability || !availability->objectValue()) throw CastError::unexpectedResponse("Missing availability");
  std::map<std::string, CastAppAvailability> result;
  for (const auto& [key, value] : *availability->objectValue()) {
    // Values that are not strings or name no known availability are skipped, so an app that was
    // asked about can be missing from the result.
    if (const auto* text = value.stringPointer()) {
      if (auto known = CastAppAvailability::fromRawValue(*text)) result.emplace(key, *known);
    }
  }
  co_return result;
}

asio::awaitable<CastApplication> ReceiverController::launch(CastAppID appID,
                                                            std::optional<std::chrono::nanoseconds> timeout) {
  // The limit is used twice: for the reply to LAUNCH and then, counted anew, for the application
  // to appear. With a limit of 30 seconds and a reply after 10, the wait can last until second 40.
  const auto limit = timeout.value_or(client_->configuration().launchTimeout);
  // Subscribed before the LAUNCH goes out, so no status in between is missed.
  auto statuses = co_await client_->receiverStatusUpdates();
  const auto reply = co_await send(requestOf("LAUNCH", "appId", appID.rawValue()), limit);
  const auto status = decodeStatus(reply);
  // The reply itself may already list the application; then there is nothing to wait for.
  if (auto application = status.application(appID)) co_return *application;

  auto watcher = [statuses = std::move(statuses), appID]() mutable -> asio::awaitable<CastApplication> {
    while (auto next = co_await statuses.next()) {
      if (auto application = next->application(appID)) co_return *application;
    }
    throw CastError::notConnected();
  };
  // The connection may close meanwhile; the wait still ends only by a status or the timer.
  auto timer = [limit]() -> asio::awaitable<CastApplication> {
    co_await quillmere::platform::sleepUntilBootTime(quillmere::platform::BootClock::now() + limit);
    throw CastError::launchFailed("Timed out waiting for application to start");
  };
  // A named awaitable: g++ 12 destroys temporaries of a co_await expression twice.
  auto race = quillmere::platform::firstOf<CastApplication>(std::move(watcher), std::move(timer));
  co_return co_await std::move(race);
}

}  // namespace corvane
