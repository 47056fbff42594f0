/*
 * Keeps the last media status of one receiver application and tells subscribers when it changes.
 * Statuses come in two ways: the listen task takes those that no request asked for, and commands
 * hand over their replies; both end in apply(), which calls update() to store and broadcast. The
 * mutable state belongs to the strand, so helpers without a hop of their own, such as apply(),
 * send() and close(), must be called from a body run by onStrand().
 */
#include "corvane/client/MediaController.hpp"

#include "corvane/client/CastClient.hpp"
#include "corvane/wire/CastError.hpp"
#include "corvane/wire/CastNamespace.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>

namespace corvane {

namespace {

JSONValue getStatusRequest() {
  JSONValue::Object request;
  request.emplace("type", JSONValue("GET_STATUS"));
  return request;
}

}  // namespace

// strand_ is made from the member client_, not from the parameter, which is moved from by then;
// this needs client_ declared before strand_.
MediaController::MediaController(std::shared_ptr<CastClient> client, CastApplication application)
    : client_(std::move(client)),
      application_(std::move(application)),
      strand_(asio::make_strand(client_->executor())) {}

std::shared_ptr<MediaController> MediaController::make(std::shared_ptr<CastClient> client,
                                                       CastApplication application) {
  return std::shared_ptr<MediaController>(new MediaController(std::move(client), std::move(application)));
}

// The listen task holds just a weak pointer, so the last owner can go while the task still waits
// for a message; cancelling ends that wait.
MediaController::~MediaController() { listenTask_.cancel(); }


asio::awaitable<std::optional<MediaStatus>> MediaController::status() {
  return onStrand<std::optional<MediaStatus>>(
      [](MediaController& self) -> asio::awaitable<std::optional<MediaStatus>> { co_return self.status_; });
}

asio::awaitable<std::optional<MediaController::Clock::time_point>> MediaController::statusDate() {
  return onStrand<std::optional<Clock::time_point>>(
      [](MediaController& self) -> asio::awaitable<std::optional<Clock::time_point>> { co_return self.statusDate_; });
}

asio::awaitable<bool> MediaController::isClosed() {
  return onStrand<bool>([](MediaController& self) -> asio::awaitable<bool> { co_return self.isClosed_; });
}

asio::awaitable<void> MediaController::start() {
  return onStrand<void>([](MediaController& self) -> asio::awaitable<void> {
    if (self.listenTask_) co_return;
    // Subscribed here, before the task runs, so nothing that arrives from now on is missed.
    auto messages = co_await self.client_->messages();
    // Checked again because the strand is free during the co_await above: a second start() may
    // have got here first, and two tasks would both apply the same messages.
    if (self.listenTask_) co_return;
    self.listenTask_ = quillmere::platform::spawn(
        asio::make_strand(self.client_->executor()),
        listen(self.weak_from_this(), std::move(messages), self.application_.transportId, self.application_.sessionId));
  });
}

asio::awaitable<void> MediaController::listen(std::weak_ptr<MediaController> weak,
                                              quillmere::platform::AsyncStream<InboundMessage> messages,
                                              std::string transportID, std::string sessionID) {
  auto closeController = [&weak]() -> asio::awaitable<void> {
    if (auto controller = weak.lock()) {
      co_await controller->onStrand<void>([](MediaController& self) -> asio::awaitable<void> {
        self.close();
        co_return;
      });
    }
  };
  for (;;) {
    std::optional<InboundMessage> message;
    try {
      message = co_await messages.next();
    } catch (...) {
      break;
    }
    if (!message) break;
    // Locked for one message at a time: controller goes out of scope before the next wait, so the
    // task does not keep an idle controller alive.
    auto controller = weak.lock();
    if (!controller) co_return;
    const auto space = message->namespace_();
    const auto type = message->type();
    if (space == CastNamespace::media && message->sourceID() == transportID) {
      const auto id = message->requestID();
      // A status with no id or id 0 was not asked for and is applied here. One with id 12, say,
      // answers a request and is left to the command that awaits it.
      if (type == "MEDIA_STATUS" && (!id || *id == 0)) {
        // Named, not a temporary of the co_await expression: g++ 12 destroys such
        // temporaries twice.
        auto applied = controller->applyOnStrand(std::move(*message));
        co_await std::move(applied);
      }
    } else if (space == CastNamespace::connection && message->sourceID() == transportID && type == "CLOSE") {
      controller.reset();
      co_await closeController();
      co_return;
    } else if (space == CastNamespace::receiver && type == "RECEIVER_STATUS") {
      const auto* status = message->member("status");
      if (!status) continue;
      std::optional<ReceiverStatus> decoded;
      try {
        decoded = decodeJSON<ReceiverStatus>(*status);
      } catch (const std::exception&) {
        continue;
      }
      bool running = false;
      // An absent list counts as an empty one and closes the controller. The session id is
      // compared, not the app id, so a new launch of the same application under another session
      // closes this controller too.
      for (const auto& application : decoded->applications.value_or(std::vector<CastApplication>{})) {
        if (application.sessionId == sessionID) running = true;
      }
      if (!running) {
        controller.reset();
        co_await closeController();
        co_return;
      }
    }
  }
  co_await closeController();
}

asio::awaitable<void> MediaController::applyOnStrand(InboundMessage message) {
  auto shared = std::make_shared<InboundMessage>(std::move(message));
  return onStrand<void>([shared](MediaController& self) -> asio::awaitable<void> {
    self.apply(*shared);
    co_return;
  });
}

// Takes the first entry of a MEDIA_STATUS list as the new status. Another type or a missing list
// leaves the stored status alone and returns it, while an empty list or an unreadable first entry
// clears it.
std::optional<MediaStatus> MediaController::apply(const InboundMessage& message) {
  if (message.type() != "MEDIA_STATUS") return status_;
  const auto* list = message.member("status");
  if (!list || !list->arrayValue()) return status_;
  const auto& entries = *list->arrayValue();
  std::optional<MediaStatus> next;
  if (!entries.empty()) {
    try {
      next = decodeJSON<MediaStatus>(entries.front());
    } catch (const std::exception&) {
      // An entry this library cannot read leaves no status, as an empty list does.
    }
  }
  if (!next) {
    update(std::nullopt);
    return std::nullopt;
  }
  // Receivers often leave the media out of updates within one media session.
  if (!next->media && status_ && status_->mediaSessionId == next->mediaSessionId) next->media = status_->media;
  update(next);
  return next;
}

void MediaController::update(std::optional<MediaStatus> status) {
  // The date moves even when the status is equal, since estimatedTimeHere() counts from the latest
  // report; subscribers hear only of real changes.
  statusDate_ = Clock::now();
  if (status == status_) return;
  status_ = std::move(status);
  statusBroadcaster_.yield(status_);
}

void MediaController::close() {
  if (isClosed_) return;
  isClosed_ = true;
  listenTask_.cancel();
  listenTask_ = {};
  // The absent value goes out before finishAll(), so subscribers are told that the status is gone
  // before their streams end.
  if (status_) {
    status_.reset();
    statusBroadcaster_.yield(std::nullopt);
  }
  statusBroadcaster_.finishAll();
}

asio::awaitable<MediaController::StatusStream> MediaController::statusUpdates() {
  return onStrand<StatusStream>([](MediaController& self) -> asio::awaitable<StatusStream> {
    using Buffering = quillmere::platform::StreamBuffering;
    if (self.isClosed_) {
      auto [stream, continuation] = StatusStream::make(Buffering::unbounded());
      continuation.yield(std::nullopt);
      continuation.finish();
      co_return std::move(stream);
    }
    // The outer optional is always filled and says that there is a first value; the inner one may
    // be empty, which tells a subscriber at once that there is no status. On the strand, no change
    // can fall between reading status_ and subscribing.
    co_return self.statusBroadcaster_.subscribe(Buffering::newest(Broadcaster<int>::defaultBufferLimit),
                                                std::optional<std::optional<MediaStatus>>(self.status_));
  });
}

std::optional<double> MediaController::estimatedTimeHere(Clock::time_point at) const {
  if (!status_) return std::nullopt;
  double elapsed = 0;
  if (statusDate_) elapsed = std::chrono::duration<double>(at - *statusDate_).count();
  // A time before statusDate_ counts as no time passed: 3 seconds earlier gives -3, which becomes
  // 0, while 2.5 seconds later stays 2.5.
  if (!(elapsed > 0)) elapsed = 0;
  return status_->estimatedTime(elapsed);
}

asio::awaitable<std::optional<double>> MediaController::estimatedTime(Clock::time_point at) {
  return onStrand<std::optional<double>>([at](MediaController& self) -> asio::awaitable<std::optional<double>> {
    co_return self.estimatedTimeHere(at);
  });
}

asio::awaitable<InboundMessage> MediaController::send(JSONValue payload,
                                                      std::optional<std::chrono::nanoseconds> timeout) {
  if (isClosed_) throw CastError::sessionClosed();
  // The strand is free while the reply is awaited, so status_ may have changed by the time the
  // caller goes on.
  co_return co_await client_->requestJSON(std::move(payload), CastNamespace::media, application_.transportId, timeout);
}

asio::awaitable<std::optional<MediaStatus>> MediaController::refreshStatus() {
  return onStrand<std::optional<MediaStatus>>(
      [](MediaController& self) -> asio::awaitable<std::optional<MediaStatus>> {
        const auto reply = co_await self.send(getStatusRequest());
        co_return self.apply(reply);
      });
}

asio::awaitable<void> MediaController::detach() {
  return onStrand<void>([](MediaController& self) -> asio::awaitable<void> {
    co_await self.client_->closeVirtualConnection(self.application_.transportId);
    self.close();
  });
}

}  // namespace corvane
