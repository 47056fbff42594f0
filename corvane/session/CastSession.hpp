#pragma once

#include "corvane/client/CastClient.hpp"
#include "corvane/client/MediaController.hpp"
#include "corvane/discovery/CastDevice.hpp"
#include "corvane/model/CastAppID.hpp"
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/ReceiverStatus.hpp"
#include "platform/runtime/TaskHandle.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The back-off between reconnection attempts: the first delay, doubled after each
// failed attempt up to the longest.
struct CastSessionTiming {
  std::chrono::nanoseconds firstReconnectDelay = std::chrono::milliseconds(500);
  std::chrono::nanoseconds longestReconnectDelay = std::chrono::seconds(8);
  // How long a reconnection attempt lets discovery look for the receiver's
  // current address before it tries the one it knows.
  std::chrono::nanoseconds findDeviceLimit = std::chrono::seconds(2);
};

class CastSessionConnectionState {
 public:
  enum class Case { connecting, connected, reconnecting, failed, disconnected };

  static CastSessionConnectionState connecting(CastDevice device) { return {Case::connecting, std::move(device), 0, std::nullopt}; }
  static CastSessionConnectionState connected(CastDevice device) { return {Case::connected, std::move(device), 0, std::nullopt}; }
  static CastSessionConnectionState reconnecting(CastDevice device, int attempt) {
    return {Case::reconnecting, std::move(device), attempt, std::nullopt};
  }
  static CastSessionConnectionState failed(CastDevice device, CastError error) {
    return {Case::failed, std::move(device), 0, std::move(error)};
  }
  static CastSessionConnectionState disconnected() { return {Case::disconnected, std::nullopt, 0, std::nullopt}; }

  Case kind() const { return case_; }
  const std::optional<CastDevice>& device() const { return device_; }
  // The attempt number of `reconnecting`, from 1.
  int attempt() const { return attempt_; }
  // The error of `failed`.
  const std::optional<CastError>& error() const { return error_; }

  friend bool operator==(const CastSessionConnectionState&, const CastSessionConnectionState&) = default;

 private:
  CastSessionConnectionState(Case kind, std::optional<CastDevice> device, int attempt, std::optional<CastError> error)
      : case_(kind), device_(std::move(device)), attempt_(attempt), error_(std::move(error)) {}
  Case case_;
  std::optional<CastDevice> device_;
  int attempt_;
  std::optional<CastError> error_;
};

// One receiver application on one receiver at a time: connects, mirrors receiver and
// media status, attaches the media controller, and reconnects with back-off.
//
// Threads: lives on the main executor. Every operation and property access runs
// there, and every task the session starts runs there too; the session waits for
// the client and media controller actors and continues on the main executor. Work
// that waited compares its epoch with the session's and drops its result when the
// session was connected elsewhere or disconnected meanwhile.
class CastSession : public std::enable_shared_from_this<CastSession> {
 public:
  using ConnectionState = CastSessionConnectionState;
  using Timing = CastSessionTiming;
  using MakeClient = std::function<std::shared_ptr<CastClient>(const CastDevice&)>;
  // The newest record discovery has of a receiver (same id), when it finds one.
  using FindDevice = std::function<asio::awaitable<std::optional<CastDevice>>(const CastDevice&)>;
  using Date = std::chrono::system_clock::time_point;

  // The observed properties. Observers are told after a property changed, on the
  // main executor; equal values are stored without telling (client and
  // mediaController tell on every assignment).
  enum class Property {
    appID,
    reconnectsAutomatically,
    maximumReconnectAttempts,
    connectionState,
    receiverStatus,
    mediaStatus,
    mediaStatusDate,
    client,
    mediaController,
  };
  using Observer = std::function<void(Property)>;

  // Clients made with the library's defaults on the background executor. Both
  // find a discovered receiver's current address by DNS-SD when reconnecting.
  static std::shared_ptr<CastSession> make(asio::any_io_executor mainExecutor, asio::any_io_executor background,
                                           CastAppID appID = CastAppID::defaultMediaReceiver, Timing timing = {});
  static std::shared_ptr<CastSession> make(asio::any_io_executor mainExecutor, MakeClient makeClient,
                                           CastAppID appID = CastAppID::defaultMediaReceiver, Timing timing = {});

  const CastAppID& appID() const { return appID_; }
  void setAppID(CastAppID appID);
  bool reconnectsAutomatically() const { return reconnectsAutomatically_; }
  void setReconnectsAutomatically(bool value);
  int maximumReconnectAttempts() const { return maximumReconnectAttempts_; }
  void setMaximumReconnectAttempts(int value);

  const ConnectionState& connectionState() const { return connectionState_; }
  const std::optional<ReceiverStatus>& receiverStatus() const { return receiverStatus_; }
  const std::optional<MediaStatus>& mediaStatus() const { return mediaStatus_; }
  const std::optional<Date>& mediaStatusDate() const { return mediaStatusDate_; }
  const std::shared_ptr<CastClient>& client() const { return client_; }
  const std::shared_ptr<MediaController>& mediaController() const { return mediaController_; }

  const std::optional<CastDevice>& device() const { return connectionState_.device(); }
  bool isConnected() const { return connectionState_.kind() == ConnectionState::Case::connected; }
  std::optional<double> volume() const;
  bool isMuted() const;
  bool isPlaying() const;
  std::optional<double> duration() const;
  std::optional<double> estimatedTime(Date at = std::chrono::system_clock::now()) const;

  // Each reconnection attempt connects to the record this finds, so a receiver
  // that got a new address (a new DHCP lease) is reached again; without one it
  // tries the address it connected to. The state keeps the device it was given.
  void setFindDevice(FindDevice find) { findDevice_ = std::move(find); }
  // The default: a short DNS-SD browse for a receiver found by discovery; a
  // receiver named by host and port stays where it is.
  static FindDevice findByDiscovery(std::chrono::nanoseconds limit);

  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t token);

  // Drops the current connection first. Throws the CastError that ended the
  // attempt, or a cancellation error when a later connect or disconnect overtook it.
  asio::awaitable<void> connect(CastDevice device);
  asio::awaitable<void> disconnect(bool stopApplication = false);

  asio::awaitable<MediaStatus> load(MediaInformation media, bool autoplay = true,
                                    std::optional<double> startTime = std::nullopt,
                                    std::optional<std::vector<std::int64_t>> activeTrackIDs = std::nullopt,
                                    std::optional<JSONValue> customData = std::nullopt);
  asio::awaitable<MediaStatus> loadQueue(std::vector<QueueItem> items, std::int64_t startIndex = 0,
                                         RepeatMode repeatMode = RepeatMode::off);
  asio::awaitable<void> play();
  asio::awaitable<void> pause();
  asio::awaitable<void> stop();
  asio::awaitable<void> togglePlayPause();
  asio::awaitable<void> seek(double position);
  asio::awaitable<void> skip(double offset);
  asio::awaitable<void> setActiveTracks(std::vector<std::int64_t> trackIDs,
                                        std::optional<TextTrackStyle> style = std::nullopt);
  asio::awaitable<void> next();
  asio::awaitable<void> previous();
  asio::awaitable<void> setVolume(double level);
  asio::awaitable<void> setMuted(bool muted);

 private:
  // The outcome of one piece of work that several callers wait for.
  template <class T>
  struct Shared {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<quillmere::platform::AsyncStream<bool>::Continuation> waiters;
  };
  // An attachment in progress that later attachments to the same application session join.
  struct PendingAttach {
    std::string sessionID;
    std::shared_ptr<Shared<std::shared_ptr<MediaController>>> task;
  };
  // A launch in flight that loads at once share: a second LAUNCH would replace
  // the application session the first one started, on receivers that do so.
  struct PendingLaunch {
    std::int64_t epoch = 0;
    std::shared_ptr<CastClient> client;
    std::shared_ptr<Shared<CastApplication>> task;
  };

  CastSession(asio::any_io_executor mainExecutor, MakeClient makeClient, CastAppID appID, Timing timing);

  template <class T>
  static asio::awaitable<T> waitFor(std::shared_ptr<Shared<T>> shared);
  template <class T>
  static void settle(Shared<T>& shared);

  template <class T, class Function>
  asio::awaitable<T> onMain(Function function);

  asio::awaitable<void> connectHere(CastDevice device);
  asio::awaitable<void> disconnectHere(bool stopApplication);
  // `device` is what the state shows; `reachAt`, when given, where to connect.
  asio::awaitable<void> establish(CastDevice device, std::int64_t epoch, std::optional<CastDevice> reachAt = std::nullopt);
  void observe(std::shared_ptr<CastClient> client, CastDevice device, std::int64_t epoch);
  asio::awaitable<void> connectionLost(CastDevice device, CastError error, std::int64_t epoch);
  asio::awaitable<void> teardown(bool stopApplication);
  asio::awaitable<std::shared_ptr<MediaController>> ensureMediaController();
  asio::awaitable<CastApplication> launchApplication(std::shared_ptr<CastClient> client, std::int64_t epoch);
  asio::awaitable<std::shared_ptr<MediaController>> attachMedia(CastApplication application,
                                                                std::shared_ptr<CastClient> client, std::int64_t epoch);
  // `closedSession`: the application session of a controller that closed; an
  // attachment in flight to another (newer) session is then kept.
  void detachMedia(const std::optional<std::string>& closedSession = std::nullopt);
  template <class Command>
  asio::awaitable<void> controllerCommand(Command command);

  static asio::awaitable<void> watchState(std::weak_ptr<CastSession> weak, std::shared_ptr<CastClient> client,
                                          CastDevice device, std::int64_t epoch);
  static asio::awaitable<void> mirrorReceiverStatus(std::weak_ptr<CastSession> weak,
                                                    std::shared_ptr<CastClient> client, std::int64_t epoch);
  static asio::awaitable<void> mirrorMediaStatus(std::weak_ptr<CastSession> weak,
                                                 std::shared_ptr<MediaController> controller,
                                                 MediaController::StatusStream stream, std::int64_t epoch);

  void tell(Property property);
  template <class T>
  void store(T& field, T value, Property property);
  void setConnectionState(ConnectionState state) { store(connectionState_, std::move(state), Property::connectionState); }
  void setReceiverStatus(std::optional<ReceiverStatus> status) { store(receiverStatus_, std::move(status), Property::receiverStatus); }
  void setMediaStatus(std::optional<MediaStatus> status) { store(mediaStatus_, std::move(status), Property::mediaStatus); }
  void setMediaStatusDate(std::optional<Date> date) { store(mediaStatusDate_, std::move(date), Property::mediaStatusDate); }
  void setClient(std::shared_ptr<CastClient> client);
  void setMediaController(std::shared_ptr<MediaController> controller);

  const asio::any_io_executor main_;
  const Timing timing_;
  CastAppID appID_;
  bool reconnectsAutomatically_ = true;
  int maximumReconnectAttempts_ = 5;
  ConnectionState connectionState_ = ConnectionState::disconnected();
  std::optional<ReceiverStatus> receiverStatus_;
  std::optional<MediaStatus> mediaStatus_;
  std::optional<Date> mediaStatusDate_;
  std::shared_ptr<CastClient> client_;
  std::shared_ptr<MediaController> mediaController_;
  // The two watching tasks of the current connection.
  quillmere::platform::TaskHandle stateWatcher_;
  quillmere::platform::TaskHandle statusMirror_;
  quillmere::platform::TaskHandle mediaTask_;
  std::optional<PendingAttach> pendingAttach_;
  std::optional<PendingLaunch> pendingLaunch_;
  std::int64_t epoch_ = 0;
  const MakeClient makeClient_;
  FindDevice findDevice_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

template <class T, class Function>
asio::awaitable<T> CastSession::onMain(Function function) {
  return asio::co_spawn(main_, [self = shared_from_this(), function = std::move(function)]() mutable {
    return function(*self);
  }, asio::use_awaitable);
}

}  // namespace corvane
