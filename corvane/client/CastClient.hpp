#pragma once

#include "corvane/client/Broadcaster.hpp"
#include "corvane/client/InboundMessage.hpp"
#include "corvane/discovery/CastDevice.hpp"
#include "corvane/model/CastAppID.hpp"
#include "corvane/model/CastApplication.hpp"
#include "corvane/model/ReceiverStatus.hpp"
#include "corvane/transport/CastTransport.hpp"
#include "corvane/wire/CastError.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "corvane/wire/FrameDecoder.hpp"
#include "corvane/wire/JSONCoding.hpp"
#include "platform/runtime/AsyncStream.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/TaskHandle.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace corvane {

class MediaController;
class ReceiverController;

// Every fixed time of a connection. Tests shorten them; the program keeps these.
struct CastClientConfiguration {
  std::chrono::nanoseconds heartbeatInterval = std::chrono::seconds(5);
  // Longest receiver silence a heartbeat tick accepts.
  std::chrono::nanoseconds heartbeatTimeout = std::chrono::seconds(16);
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(15);
  std::string userAgent = "Corvane/1.0";
  // For the LAUNCH reply, and again for the application to appear.
  std::chrono::nanoseconds launchTimeout = std::chrono::seconds(30);
  // LOAD and QUEUE_LOAD wait longer: the receiver fetches the media first.
  std::chrono::nanoseconds loadTimeout = std::chrono::seconds(60);
};

class CastClientState {
 public:
  enum class Case { closed, disconnected, connecting, connected };

  static CastClientState closed(std::optional<CastError> error = std::nullopt) { return {Case::closed, std::move(error)}; }
  static CastClientState disconnected() { return {Case::disconnected, std::nullopt}; }
  static CastClientState connecting() { return {Case::connecting, std::nullopt}; }
  static CastClientState connected() { return {Case::connected, std::nullopt}; }

  // A value container needs one; a client starts disconnected.
  CastClientState() : CastClientState(Case::disconnected, std::nullopt) {}

  Case kind() const { return case_; }
  // Why a closed connection closed; absent after disconnect().
  const std::optional<CastError>& error() const { return error_; }
  bool isOpen() const { return case_ == Case::connecting || case_ == Case::connected; }

  friend bool operator==(const CastClientState&, const CastClientState&) = default;

 private:
  CastClientState(Case kind, std::optional<CastError> error) : case_(kind), error_(std::move(error)) {}
  Case case_;
  std::optional<CastError> error_;
};

// One connection to one receiver: the transport, its virtual connections, the
// heartbeat, the requests waiting for replies and the fan-out of what comes in.
//
// Threads: an actor. Every operation hops onto the client's own strand and its
// fields are touched only there; coroutines interleave only at co_await, and each
// wait is followed by a check of the connection generation. senderID(),
// configuration() and receiver() need no hop and may be used from any thread.
class CastClient : public std::enable_shared_from_this<CastClient> {
 public:
  using Configuration = CastClientConfiguration;
  using State = CastClientState;
  using MakeTransport = std::function<std::shared_ptr<CastTransport>()>;
  template <class T>
  using Stream = quillmere::platform::AsyncStream<T>;

  // `executor` is the shared background context; the client makes its strand on it.
  static std::shared_ptr<CastClient> make(asio::any_io_executor executor, MakeTransport makeTransport,
                                          std::string senderID = "sender-0", Configuration configuration = {});
  // A TLS transport to the device's endpoint for every connect().
  static std::shared_ptr<CastClient> make(asio::any_io_executor executor, const CastDevice& device,
                                          std::string senderID = "sender-0", Configuration configuration = {});
  static std::shared_ptr<CastClient> make(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                          std::string senderID = "sender-0", Configuration configuration = {});

  CastClient(const CastClient&) = delete;
  CastClient& operator=(const CastClient&) = delete;
  ~CastClient();

  const std::string& senderID() const { return senderID_; }
  const Configuration& configuration() const { return configuration_; }
  // The shared background executor the client's strand runs on.
  const asio::any_io_executor& executor() const { return executor_; }
  const asio::any_io_executor& strand() const { return strand_; }

  asio::awaitable<State> state();
  // The last status received; kept across tear-downs and reconnections.
  asio::awaitable<std::optional<ReceiverStatus>> receiverStatus();

  // Opens the transport and the platform virtual connection; returns at once when
  // already connecting or connected. Throws CastError, or the caller's cancellation.
  asio::awaitable<void> connect();
  // Sends CLOSE to "receiver-0" and tears down; never fails.
  asio::awaitable<void> disconnect();

  asio::awaitable<void> openVirtualConnection(std::string destination);
  asio::awaitable<void> closeVirtualConnection(std::string destination);
  asio::awaitable<bool> isConnected(std::string destination);

  // First the current state, then every change.
  asio::awaitable<Stream<State>> stateUpdates();
  // First the current status when there is one, then every status received.
  asio::awaitable<Stream<ReceiverStatus>> receiverStatusUpdates();
  // Inbound messages (heartbeats excepted), all or of one namespace; ends at the
  // next tear-down.
  asio::awaitable<Stream<InboundMessage>> messages(std::optional<CastNamespace> space = std::nullopt);

  template <class Payload>
  asio::awaitable<void> send(const Payload& payload, CastNamespace space, std::string destination) {
    return sendJSON(encodeJSON(payload), std::move(space), std::move(destination));
  }
  asio::awaitable<void> sendBinary(Bytes bytes, CastNamespace space, std::string destination);
  asio::awaitable<void> sendJSON(JSONValue value, CastNamespace space, std::string destination);

  // Sends the payload (a JSON object) with the next request id and waits for the
  // reply carrying that id. Throws CastError (timeout, notConnected, the receiver's
  // error replies, tear-down), JSONEncodingError, or a cancellation error.
  template <class Payload>
  asio::awaitable<InboundMessage> request(const Payload& payload, CastNamespace space, std::string destination,
                                          std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    return requestJSON(encodeJSON(payload), std::move(space), std::move(destination), timeout);
  }
  asio::awaitable<InboundMessage> requestJSON(JSONValue payload, CastNamespace space, std::string destination,
                                              std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

  ReceiverController receiver();
  // Opens the virtual connection to the application and returns its started controller.
  asio::awaitable<std::shared_ptr<MediaController>> mediaController(CastApplication application);
  // Attaches to the application when it runs, else launches it first.
  asio::awaitable<std::shared_ptr<MediaController>> launchMediaApp(CastAppID appID = CastAppID::defaultMediaReceiver);
  asio::awaitable<std::shared_ptr<MediaController>> launchMediaReceiver();

  // The receiver's standard error replies on the receiver and media namespaces.
  static std::optional<CastError> standardError(const InboundMessage& message);

 private:
  struct Outcome {
    std::optional<InboundMessage> reply;
    std::exception_ptr error;
  };
  struct PendingRequest {
    Stream<Outcome>::Continuation continuation;
    quillmere::platform::TaskHandle timeoutTask;
  };

  CastClient(asio::any_io_executor executor, MakeTransport makeTransport, std::string senderID,
             Configuration configuration);

  template <class T, class Function>
  asio::awaitable<T> onStrand(Function function);

  asio::awaitable<void> connectHere();
  asio::awaitable<void> disconnectHere();
  asio::awaitable<void> openHere(std::string destination);
  asio::awaitable<void> closeHere(std::string destination);
  asio::awaitable<void> sendJSONHere(const JSONValue& value, const CastNamespace& space, const std::string& destination);
  asio::awaitable<void> sendRaw(CastMessage message);
  asio::awaitable<InboundMessage> requestHere(JSONValue payload, CastNamespace space, std::string destination,
                                              std::optional<std::chrono::nanoseconds> timeout);
  CastMessage makeMessage(const JSONValue& value, const CastNamespace& space, const std::string& destination) const;

  void setState(State state);
  void updateReceiverStatus(ReceiverStatus status);
  void ingest(const Bytes& chunk, std::int64_t generation);
  void handle(const InboundMessage& message);
  void resolve(std::int64_t requestID, Outcome outcome);
  void startHeartbeat(std::int64_t generation);
  asio::awaitable<bool> heartbeatTick(std::int64_t generation, std::chrono::nanoseconds timeout);
  void teardown(std::optional<CastError> error, std::int64_t generation);
  std::int64_t takeRequestID();

  static asio::awaitable<void> receiveLoop(std::weak_ptr<CastClient> weak, std::shared_ptr<CastTransport> transport,
                                           std::int64_t generation);
  static asio::awaitable<void> heartbeatLoop(std::weak_ptr<CastClient> weak, std::int64_t generation,
                                             std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout);

  const std::string senderID_;
  const Configuration configuration_;
  const asio::any_io_executor executor_;
  const asio::any_io_executor strand_;
  State state_ = State::disconnected();
  std::optional<ReceiverStatus> receiverStatus_;
  const MakeTransport makeTransport_;
  std::shared_ptr<CastTransport> transport_;
  std::int64_t generation_ = 0;
  FrameDecoder decoder_;
  std::map<std::int64_t, PendingRequest> pending_;
  std::int64_t nextRequestID_ = 1;
  std::set<std::string> connectedDestinations_;
  quillmere::platform::TaskHandle receiveTask_;
  quillmere::platform::TaskHandle heartbeatTask_;
  quillmere::platform::BootClock::time_point lastInbound_;
  Broadcaster<InboundMessage> messageBroadcaster_;
  Broadcaster<State> stateBroadcaster_;
  Broadcaster<ReceiverStatus> receiverStatusBroadcaster_;
};

// Runs the body on the strand; the caller resumes on its own executor. The body
// holds the object strongly until it ends.
template <class T, class Function>
asio::awaitable<T> CastClient::onStrand(Function function) {
  return asio::co_spawn(strand_, [self = shared_from_this(), function = std::move(function)]() mutable {
    return function(*self);
  }, asio::use_awaitable);
}

}  // namespace corvane
