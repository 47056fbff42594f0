#include "corvane/session/CastSession.hpp"

#include "corvane/client/ReceiverController.hpp"
#include "corvane/discovery/CastDiscovery.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <algorithm>

namespace corvane {

using quillmere::platform::AsyncStream;
using quillmere::platform::BootClock;

namespace {

// What an overtaken connect() fails with: never mistaken for a CastError.
asio::system_error cancellationError() { return asio::system_error(asio::error::operation_aborted); }

asio::awaitable<std::optional<CastDevice>> discoveredDevice(CastDevice device, std::chrono::nanoseconds limit) {
  if (!device.endpoint.asService()) co_return std::nullopt;
  auto finding = CastDiscovery::find(device.id, limit);
  co_return co_await std::move(finding);
}

}  // namespace

CastSession::CastSession(asio::any_io_executor mainExecutor, MakeClient makeClient, CastAppID appID, Timing timing)
    : main_(std::move(mainExecutor)),
      timing_(timing),
      appID_(std::move(appID)),
      makeClient_(std::move(makeClient)),
      findDevice_(findByDiscovery(timing.findDeviceLimit)) {}

CastSession::FindDevice CastSession::findByDiscovery(std::chrono::nanoseconds limit) {
  return [limit](const CastDevice& device) { return discoveredDevice(device, limit); };
}

std::shared_ptr<CastSession> CastSession::make(asio::any_io_executor mainExecutor, asio::any_io_executor background,
                                               CastAppID appID, Timing timing) {
  // The executor is captured by value because the session keeps this function and calls it again
  // for every connection attempt, long after make has returned.
  auto makeClient = [background](const CastDevice& device) { return CastClient::make(background, device); };
  return make(std::move(mainExecutor), std::move(makeClient), std::move(appID), timing);
}

std::shared_ptr<CastSession> CastSession::make(asio::any_io_executor mainExecutor, MakeClient makeClient,
                                               CastAppID appID, Timing timing) {
  // The constructor is private, which rules out std::make_shared. The session must be owned by a
  // shared_ptr, since onMain calls shared_from_this and the watching tasks take weak_from_this.
  return std::shared_ptr<CastSession>(
      new CastSession(std::move(mainExecutor), std::move(makeClient), std::move(appID), timing));
}

// Observation

std::uint64_t CastSession::addObserver(Observer observer) {
  // Tokens count up from 1 and are not handed out again, so removing an old token cannot hit a
  // newer observer.
  const auto token = nextObserver_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void CastSession::removeObserver(std::uint64_t token) { observers_.erase(token); }

void CastSession::tell(Property property) {
  // A copy: an observer may add or remove observers while it is told.
  auto observers = observers_;
  // Because the loop walks the copy, an observer removed during this round is still called in it,
  // and one added during it first hears of the next change.
  for (auto& [token, observer] : observers) observer(property);
}

template <class T>
void CastSession::store(T& field, T value, Property property) {
  // An equal value ends here, so observers hear only of real changes. Otherwise the field is
  // assigned before they are told, and they read the new value from within the callback.
  if (field == value) return;
  field = std::move(value);
  tell(property);
}

void CastSession::setAppID(CastAppID appID) { store(appID_, std::move(appID), Property::appID); }
void CastSession::setReconnectsAutomatically(bool value) {
  store(reconnectsAutomatically_, value, Property::reconnectsAutomatically);
}
void CastSession::setMaximumReconnectAttempts(int value) {
  store(maximumReconnectAttempts_, value, Property::maximumReconnectAttempts);
}

void CastSession::setClient(std::shared_ptr<CastClient> client) {
  client_ = std::move(client);
  tell(Property::client);
}

void CastSession::setMediaController(std::shared_ptr<MediaController> controller) {
  mediaController_ = std::move(controller);
  tell(Property::mediaController);
}

// Derived properties

std::optional<double> CastSession::volume() const {
  // Empty both before the first receiver status and when the status carries no volume.
  if (receiverStatus_ && receiverStatus_->volume) return receiverStatus_->volume->level;
  return std::nullopt;
}

bool CastSession::isMuted() const {
  if (receiverStatus_ && receiverStatus_->volume) return receiverStatus_->volume->muted.value_or(false);
  return false;
}

bool CastSession::isPlaying() const {
  // Any other player state, or no status at all, counts as not playing; togglePlayPause then sends
  // play.
  return mediaStatus_ && mediaStatus_->playerState.rawValue() == "PLAYING";
}

std::optional<double> CastSession::duration() const {
  if (mediaStatus_ && mediaStatus_->media) return mediaStatus_->media->duration;
  return std::nullopt;
}

// Projects the last media status forward by the time since it was stored. With a status stored at
// 12:00:00 and a question for 12:00:04, the status is asked for its position after 4 seconds.
std::optional<double> CastSession::estimatedTime(Date at) const {
  if (!mediaStatus_) return std::nullopt;
  double elapsed = 0;
  if (mediaStatusDate_) elapsed = std::chrono::duration<double>(at - *mediaStatusDate_).count();
  // The system clock can be set back, and a caller may pass a date before the status: 3 seconds
  // earlier gives -3, which becomes 0. The negated comparison would catch NaN as well.
  if (!(elapsed > 0)) elapsed = 0;
  return mediaStatus_->estimatedTime(elapsed);
}

// Connecting

asio::awaitable<void> CastSession::connect(CastDevice device) {
  return onMain<void>([device = std::move(device)](CastSession& self) { return self.connectHere(device); });
}

asio::awaitable<void> CastSession::connectHere(CastDevice device) {
  co_await teardown(false);
  // Taken once the old connection is down. If this call gets 1 and a later connect gets 2, this
  // one finds 2 != 1 after its next wait and gives up with the cancellation error.
  const auto epoch = ++epoch_;
  setConnectionState(ConnectionState::connecting(device));
  std::exception_ptr failure;
  try {
    co_await establish(device, epoch);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // When overtaken, the connection state already belongs to the later call, so the failure goes to
  // this caller without being stored.
  if (epoch_ != epoch) std::rethrow_exception(failure);
  auto error = asCastError(failure);
  setConnectionState(ConnectionState::failed(device, error));
  throw error;
}

asio::awaitable<void> CastSession::establish(CastDevice device, std::int64_t epoch, std::optional<CastDevice> reachAt) {
  auto client = makeClient_(reachAt.value_or(device));
  co_await client->connect();
  if (epoch_ != epoch) {
    co_await client->disconnect();
    throw cancellationError();
  }
  setClient(client);
  auto receiver = client->receiver();
  const auto status = co_await receiver.getStatus();
  if (epoch_ != epoch) throw cancellationError();
  setReceiverStatus(status);
  setConnectionState(ConnectionState::connected(device));
  observe(client, device, epoch);
  if (auto application = status.application(appID_)) {
    try {
      co_await attachMedia(*application, client, epoch);
    } catch (...) {
      // Not fatal to the connection: a load attaches again when it needs to.
    }
  }
}

// Both tasks get a weak pointer, so watching alone does not keep the session alive, while the
// client is held strongly for as long as they run.
void CastSession::observe(std::shared_ptr<CastClient> client, CastDevice device, std::int64_t epoch) {
  stateWatcher_ = quillmere::platform::spawn(main_, watchState(weak_from_this(), client, device, epoch));
  statusMirror_ = quillmere::platform::spawn(main_, mirrorReceiverStatus(weak_from_this(), client, epoch));
}

asio::awaitable<void> CastSession::watchState(std::weak_ptr<CastSession> weak, std::shared_ptr<CastClient> client,
                                              CastDevice device, std::int64_t epoch) {
  auto states = co_await client->stateUpdates();
  while (auto state = co_await states.next()) {
    auto session = weak.lock();
    if (!session || session->epoch_ != epoch) co_return;
    // Only a close that carries an error counts as a loss; other states, a close without an error
    // among them, are passed over.
    if (state->kind() == CastClient::State::Case::closed && state->error()) {
      // Held strongly: the session stays alive while it reconnects.
      co_await session->connectionLost(device, *state->error(), epoch);
      co_return;
    }
  }
}

asio::awaitable<void> CastSession::mirrorReceiverStatus(std::weak_ptr<CastSession> weak,
                                                        std::shared_ptr<CastClient> client, std::int64_t epoch) {
  auto statuses = co_await client->receiverStatusUpdates();
  while (auto status = co_await statuses.next()) {
    {
      // The block releases the strong reference before the next wait, so the session can go away
      // during it. That is why the lock and the epoch check are repeated afterwards.
      auto session = weak.lock();
      if (!session || session->epoch_ != epoch) co_return;
    }
    // The queued item may have been overtaken while it waited in the stream, so the client's
    // current status is preferred and the item serves only when there is none.
    const auto newest = (co_await client->receiverStatus()).value_or(*status);
    auto session = weak.lock();
    if (!session || session->epoch_ != epoch) co_return;
    session->setReceiverStatus(newest);
    if (auto application = newest.application(session->appID_)) {
      if (!session->mediaController_) {
        try {
          co_await session->attachMedia(*application, client, epoch);
        } catch (...) {
          // The next status or a load tries again.
        }
      }
    } else if (session->mediaController_) {
      // The application is gone from the receiver's list, so its controller and media status no
      // longer describe anything.
      session->detachMedia();
    }
  }
}

asio::awaitable<void> CastSession::connectionLost(CastDevice device, CastError error, std::int64_t epoch) {
  // The lost client sends no status any more; its mirror would wait forever,
  // holding the client.
  statusMirror_.cancel();
  detachMedia();
  setClient(nullptr);
  if (!reconnectsAutomatically_) {
    setConnectionState(ConnectionState::failed(device, error));
    co_return;
  }
  const int limit = std::max(1, maximumReconnectAttempts_);
  auto delay = timing_.firstReconnectDelay;
  for (int attempt = 1;; ++attempt) {
    if (epoch_ != epoch) co_return;
    setConnectionState(ConnectionState::reconnecting(device, attempt));
    try {
      co_await quillmere::platform::sleepUntilBootTime(BootClock::now() + delay);
    } catch (...) {
      // Cut short by a tear-down: the epoch check below decides.
    }
    if (epoch_ != epoch) co_return;
    // The address found at discovery may be stale by now (a new DHCP lease).
    std::optional<CastDevice> current;
    if (auto find = findDevice_) {
      try {
        auto finding = find(device);
        current = co_await std::move(finding);
      } catch (...) {
        // Discovery not answering leaves the address known.
      }
      if (epoch_ != epoch) co_return;
    }
    if (current && (current->id != device.id || !current->endpoint.connectAddress())) current.reset();
    try {
      co_await establish(device, epoch, std::move(current));
      co_return;
    } catch (...) {
      // Only whether an attempt failed counts; the loss's own error is what is reported.
    }
    delay = std::min(delay * 2, timing_.longestReconnectDelay);
    if (attempt >= limit) {
      if (epoch_ == epoch) setConnectionState(ConnectionState::failed(device, error));
      co_return;
    }
  }
}

// The watchers are cancelled first so that closing the client on purpose is not handled as a loss.
asio::awaitable<void> CastSession::teardown(bool stopApplication) {
  stateWatcher_.cancel();
  statusMirror_.cancel();
  // Kept in a local because detachMedia clears the member, and stopping the application below
  // still needs to know which one it was.
  auto controller = mediaController_;
  detachMedia();
  if (auto client = client_) {
    if (stopApplication && controller) {
      try {
        auto receiver = client->receiver();
        co_await receiver.stop(controller->application());
      } catch (...) {
        // Disconnecting goes on; the application may have stopped already.
      }
    }
    co_await client->disconnect();
  }
  setClient(nullptr);
  setReceiverStatus(std::nullopt);
}

asio::awaitable<void> CastSession::disconnect(bool stopApplication) {
  return onMain<void>([stopApplication](CastSession& self) { return self.disconnectHere(stopApplication); });
}

asio::awaitable<void> CastSession::disconnectHere(bool stopApplication) {
  // Raised before the first wait, so an attempt or back-off that wakes during the tear-down
  // already finds itself overtaken.
  ++epoch_;
  co_await teardown(stopApplication);
  setConnectionState(ConnectionState::disconnected());
}

// Media attachment

template <class T>
asio::awaitable<T> CastSession::waitFor(std::shared_ptr<Shared<T>> shared) {
  if (!shared->done) {
    auto [stream, continuation] = AsyncStream<bool>::make();
    shared->waiters.push_back(continuation);
    co_await stream.next();
  }
  if (shared->error) std::rethrow_exception(shared->error);
  co_return *shared->value;
}

template <class T>
void CastSession::settle(Shared<T>& shared) {
  shared.done = true;
  for (auto& waiter : std::exchange(shared.waiters, {})) {
    waiter.yield(true);
    waiter.finish();
  }
}

asio::awaitable<std::shared_ptr<MediaController>> CastSession::ensureMediaController() {
  if (auto controller = mediaController_) {
    if (!co_await controller->isClosed()) co_return controller;
  }
  if (!client_ || !isConnected()) throw CastError::notConnected();
  const auto epoch = epoch_;
  auto client = client_;
  auto receiver = client->receiver();
  const auto status = co_await receiver.getStatus();
  auto application = status.application(appID_);
  if (!application) application = co_await launchApplication(client, epoch);
  if (epoch_ != epoch) throw CastError::notConnected();
  co_return co_await attachMedia(*application, client, epoch);
}

asio::awaitable<CastApplication> CastSession::launchApplication(std::shared_ptr<CastClient> client, std::int64_t epoch) {
  // A status that came before the launch answered shows no application yet:
  // that load joins the launch in flight.
  if (pendingLaunch_ && pendingLaunch_->epoch == epoch && pendingLaunch_->client == client) {
    co_return co_await waitFor(pendingLaunch_->task);
  }
  auto launch = std::make_shared<Shared<CastApplication>>();
  pendingLaunch_ = PendingLaunch{epoch, client, launch};
  quillmere::platform::spawn(main_, [weak = weak_from_this(), launch, client, appID = appID_]() -> asio::awaitable<void> {
    try {
      auto receiver = client->receiver();
      launch->value = co_await receiver.launch(appID);
    } catch (...) {
      launch->error = std::current_exception();
    }
    if (auto self = weak.lock(); self && self->pendingLaunch_ && self->pendingLaunch_->task == launch) {
      self->pendingLaunch_.reset();
    }
    settle(*launch);
  });
  co_return co_await waitFor(launch);
}

asio::awaitable<std::shared_ptr<MediaController>> CastSession::attachMedia(CastApplication application,
                                                                           std::shared_ptr<CastClient> client,
                                                                           std::int64_t epoch) {
  const auto sessionID = application.sessionId;
  if (auto current = mediaController_; current && current->application().sessionId == sessionID) {
    if (!co_await current->isClosed()) co_return current;
  }
  if (pendingAttach_ && pendingAttach_->sessionID == sessionID) co_return co_await waitFor(pendingAttach_->task);

  auto attach = std::make_shared<Shared<std::shared_ptr<MediaController>>>();
  pendingAttach_ = PendingAttach{sessionID, attach};
  quillmere::platform::spawn(main_, [attach, client, application]() -> asio::awaitable<void> {
    try {
      attach->value = co_await client->mediaController(application);
    } catch (...) {
      attach->error = std::current_exception();
    }
    settle(*attach);
  });
  auto clearPending = [this, &sessionID] {
    if (pendingAttach_ && pendingAttach_->sessionID == sessionID) pendingAttach_.reset();
  };
  std::shared_ptr<MediaController> controller;
  try {
    controller = co_await waitFor(attach);
  } catch (...) {
    clearPending();
    throw;
  }
  if (epoch_ != epoch) {
    clearPending();
    throw CastError::notConnected();
  }
  mediaTask_.cancel();
  setMediaController(controller);
  auto statuses = co_await controller->statusUpdates();
  mediaTask_ = quillmere::platform::spawn(main_, mirrorMediaStatus(weak_from_this(), controller, std::move(statuses), epoch));
  clearPending();
  co_return controller;
}

asio::awaitable<void> CastSession::mirrorMediaStatus(std::weak_ptr<CastSession> weak,
                                                     std::shared_ptr<MediaController> controller,
                                                     MediaController::StatusStream stream, std::int64_t epoch) {
  for (;;) {
    std::optional<std::optional<MediaStatus>> status;
    try {
      status = co_await stream.next();
    } catch (...) {
      break;
    }
    if (!status) break;
    auto session = weak.lock();
    if (!session || session->epoch_ != epoch) co_return;
    // Cancellation reaches this task only after its next step: a mirror whose
    // controller was detached or replaced must not write over the detachment.
    if (session->mediaController_ != controller) co_return;
    session->setMediaStatus(*status);
    session->setMediaStatusDate(std::chrono::system_clock::now());
  }
  auto session = weak.lock();
  if (session && session->epoch_ == epoch && session->mediaController_ == controller) {
    session->detachMedia(controller->application().sessionId);
  }
}

void CastSession::detachMedia(const std::optional<std::string>& closedSession) {
  // A controller that closed because its session was replaced lets go of its
  // own session only: the next attachment must join the one to the newer
  // session in flight, or that session gets two controllers.
  if (!closedSession || (pendingAttach_ && pendingAttach_->sessionID == *closedSession)) pendingAttach_.reset();
  mediaTask_.cancel();
  mediaTask_ = {};
  setMediaController(nullptr);
  setMediaStatus(std::nullopt);
  setMediaStatusDate(std::nullopt);
}

// Commands

asio::awaitable<MediaStatus> CastSession::load(MediaInformation media, bool autoplay, std::optional<double> startTime,
                                               std::optional<std::vector<std::int64_t>> activeTrackIDs,
                                               std::optional<JSONValue> customData) {
  // Captures by value because load returns at once and its parameters are gone before the
  // coroutine has finished with them.
  return onMain<MediaStatus>([=](CastSession& self) -> asio::awaitable<MediaStatus> {
    auto controller = co_await self.ensureMediaController();
    auto status = co_await controller->load(media, autoplay, startTime, activeTrackIDs, std::nullopt, customData,
                                            std::nullopt);
    // The reply is stored here without waiting for the mirror, so the session already shows the
    // new media when the caller continues.
    self.setMediaStatus(status);
    self.setMediaStatusDate(std::chrono::system_clock::now());
    co_return status;
  });
}

asio::awaitable<MediaStatus> CastSession::loadQueue(std::vector<QueueItem> items, std::int64_t startIndex,
                                                    RepeatMode repeatMode) {
  return onMain<MediaStatus>([=](CastSession& self) -> asio::awaitable<MediaStatus> {
    auto controller = co_await self.ensureMediaController();
    auto status = co_await controller->loadQueue(items, startIndex, repeatMode, std::nullopt);
    self.setMediaStatus(status);
    self.setMediaStatusDate(std::chrono::system_clock::now());
    co_return status;
  });
}

// Common path of the playback commands. Unlike load it neither launches nor attaches anything:
// without a controller it throws noMediaSession. A command that yields no status leaves the stored
// one untouched.
template <class Command>
asio::awaitable<void> CastSession::controllerCommand(Command command) {
  return onMain<void>([command = std::move(command)](CastSession& self) mutable -> asio::awaitable<void> {
    // The local copy keeps the controller alive while the command waits, even if detachMedia
    // clears the member meanwhile.
    auto controller = self.mediaController_;
    if (!controller) throw CastError::noMediaSession();
    auto status = co_await command(*controller);
    if (status) {
      self.setMediaStatus(std::move(status));
      self.setMediaStatusDate(std::chrono::system_clock::now());
    }
  });
}

asio::awaitable<void> CastSession::play() {
  return controllerCommand([](MediaController& controller) { return controller.play(); });
}
asio::awaitable<void> CastSession::pause() {
  return controllerCommand([](MediaController& controller) { return controller.pause(); });
}
asio::awaitable<void> CastSession::stop() {
  return controllerCommand([](MediaController& controller) { return controller.stop(); });
}
asio::awaitable<void> CastSession::seek(double position) {
  return controllerCommand([position](MediaController& controller) { return controller.seek(position); });
}
asio::awaitable<void> CastSession::setActiveTracks(std::vector<std::int64_t> trackIDs, std::optional<TextTrackStyle> style) {
  return controllerCommand([trackIDs = std::move(trackIDs), style = std::move(style)](MediaController& controller) {
    return controller.setActiveTracks(trackIDs, style);
  });
}
asio::awaitable<void> CastSession::next() {
  return controllerCommand([](MediaController& controller) { return controller.next(); });
}
asio::awaitable<void> CastSession::previous() {
  return controllerCommand([](MediaController& controller) { return controller.previous(); });
}

asio::awaitable<void> CastSession::skip(double offset) {
  return onMain<void>([offset](CastSession& self) -> asio::awaitable<void> {
    // Counts from the estimated position, not the last reported one: reported at 40 and playing
    // for 2 seconds since, an offset of 10 seeks to about 52.
    const auto position = self.estimatedTime();
    if (!position) throw CastError::noMediaSession();
    co_await self.seek(*position + offset);
  });
}

asio::awaitable<void> CastSession::togglePlayPause() {
  return onMain<void>([](CastSession& self) -> asio::awaitable<void> {
    if (self.isPlaying()) {
      co_await self.pause();
    } else {
      co_await self.play();
    }
  });
}

// Volume belongs to the receiver, so a client is enough and no media controller is needed. The
// reply is a whole receiver status and replaces the stored one; setMuted works the same way.
asio::awaitable<void> CastSession::setVolume(double level) {
  return onMain<void>([level](CastSession& self) -> asio::awaitable<void> {
    auto client = self.client_;
    if (!client) throw CastError::notConnected();
    auto receiver = client->receiver();
    auto status = co_await receiver.setVolume(level);
    self.setReceiverStatus(std::move(status));
  });
}

asio::awaitable<void> CastSession::setMuted(bool muted) {
  return onMain<void>([muted](CastSession& self) -> asio::awaitable<void> {
    auto client = self.client_;
    if (!client) throw CastError::notConnected();
    auto receiver = client->receiver();
    auto status = co_await receiver.setMuted(muted);
    self.setReceiverStatus(std::move(status));
  });
}

}  // namespace corvane
