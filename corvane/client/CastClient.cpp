/*
 * Drives one connection to a Cast receiver as an actor: public calls hop through onStrand to
 * bodies that touch the fields only on the strand. connectHere opens a transport, starts the
 * receive loop, sends CONNECT and then starts the heartbeat. Incoming bytes go from receiveLoop
 * through ingest and the decoder to handle, which updates the receiver status, settles waiting
 * requests and broadcasts the message. Outgoing messages end in a frame handed to the transport. A
 * generation number ties loops and suspended calls to their connection, and teardown raises it so
 * that whatever wakes up late finds a mismatch and stops.
 */
#include "corvane/client/CastClient.hpp"

#include "corvane/client/MediaController.hpp"
#include "corvane/client/ReceiverController.hpp"
#include "corvane/transport/NetworkTransport.hpp"
#include "corvane/wire/CastEndpoint.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/strand.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane {

using quillmere::platform::BootClock;
using quillmere::platform::StreamBuffering;
using quillmere::platform::StreamTermination;

namespace {

// Highest id takeRequestID hands out, the largest signed 32-bit value; after it the ids start
// again at 1.
constexpr std::int64_t largestRequestID = 2147483647;

// Built by hand because a request can be cancelled where no exception is in flight. It carries the
// code asio itself uses, so isCancellation and callers recognise it as an ordinary cancellation.
std::exception_ptr cancellationError() {
  return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
}

// The type behind an exception_ptr can only be examined by rethrowing it. The pointer must not be
// null, since rethrowing a null one is undefined; connectHere calls this only after a failure was
// captured.
bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& failure) {
    return failure.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}


// Body of the message openHere sends to open a virtual connection. Only the user agent comes from
// the configuration; the other values are fixed.
JSONValue connectPayload(const std::string& userAgent) {
  return JSONValue::object({
      {"type", "CONNECT"},
      {"origin", JSONValue::Object{}},
      {"userAgent", userAgent},
      {"senderInfo", JSONValue::object({{"sdkType", 2},
                                        {"version", "15.605.1.3"},
                                        {"browserVersion", "44.0.2403.30"},
                                        {"platform", 4},
                                        {"connectionType", 1}})},
  });
}

// For messages whose whole content is their type, so typeOnly("PING") gives {"type":"PING"}.
JSONValue typeOnly(const char* type) { return JSONValue::object({{"type", type}}); }

}  // namespace

CastClient::CastClient(asio::any_io_executor executor, MakeTransport makeTransport, std::string senderID,
                       Configuration configuration)
    : senderID_(std::move(senderID)),
      configuration_(std::move(configuration)),
      executor_(executor),
      strand_(asio::make_strand(executor)),
      makeTransport_(std::move(makeTransport)),
      lastInbound_(BootClock::now()) {}

CastClient::~CastClient() = default;

// The constructor is private, which rules out std::make_shared. Clients must be owned by a
// shared_ptr, because onStrand and the background tasks call shared_from_this or weak_from_this.
std::shared_ptr<CastClient> CastClient::make(asio::any_io_executor executor, MakeTransport makeTransport,
                                             std::string senderID, Configuration configuration) {
  return std::shared_ptr<CastClient>(
      new CastClient(std::move(executor), std::move(makeTransport), std::move(senderID), std::move(configuration)));
}

std::shared_ptr<CastClient> CastClient::make(asio::any_io_executor executor, const CastDevice& device,
                                             std::string senderID, Configuration configuration) {
  // Copies the endpoint, so the device need not outlive this call. The function runs once per
  // connection attempt, giving each attempt its own transport.
  auto makeTransport = [executor, endpoint = device.endpoint]() -> std::shared_ptr<CastTransport> {
    return std::make_shared<NetworkTransport>(executor, endpoint);
  };
  return make(executor, std::move(makeTransport), std::move(senderID), std::move(configuration));
}

std::shared_ptr<CastClient> CastClient::make(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                             std::string senderID, Configuration configuration) {
  auto makeTransport = [executor, host = std::move(host), port]() -> std::shared_ptr<CastTransport> {
    return NetworkTransport::make(executor, host, port);
  };
  return make(executor, std::move(makeTransport), std::move(senderID), std::move(configuration));
}


asio::awaitable<CastClient::State> CastClient::state() {
  // Even a plain read hops to the strand, since another thread could be changing the state at that
  // moment.
  return onStrand<State>([](CastClient& self) -> asio::awaitable<State> { co_return self.state_; });
}

asio::awaitable<std::optional<ReceiverStatus>> CastClient::receiverStatus() {
  return onStrand<std::optional<ReceiverStatus>>(
      [](CastClient& self) -> asio::awaitable<std::optional<ReceiverStatus>> { co_return self.receiverStatus_; });
}

asio::awaitable<void> CastClient::connect() {
  return onStrand<void>([](CastClient& self) { return self.connectHere(); });
}

asio::awaitable<void> CastClient::disconnect() {
  return onStrand<void>([](CastClient& self) { return self.disconnectHere(); });
}

asio::awaitable<void> CastClient::openVirtualConnection(std::string destination) {
  return onStrand<void>([destination = std::move(destination)](CastClient& self) { return self.openHere(destination); });
}

asio::awaitable<void> CastClient::closeVirtualConnection(std::string destination) {
  return onStrand<void>(
      [destination = std::move(destination)](CastClient& self) { return self.closeHere(destination); });
}

asio::awaitable<bool> CastClient::isConnected(std::string destination) {
  return onStrand<bool>([destination = std::move(destination)](CastClient& self) -> asio::awaitable<bool> {
    co_return self.connectedDestinations_.contains(destination);
  });
}

asio::awaitable<void> CastClient::connectHere() {
  if (state_.isOpen()) co_return;
  // Claims a new generation before anything can suspend. On a fresh client the first connect takes
  // 1, its tear-down moves on to 2 and the next connect takes 3, so a loop still holding 1 can no
  // longer affect the client.
  const auto generation = ++generation_;
  setState(State::connecting());
  // Starts with an empty decoder; the tail of a half-received frame from the previous connection
  // would otherwise be read as the start of this one's first frame.
  decoder_ = FrameDecoder();
  connectedDestinations_.clear();
  auto transport = makeTransport_();
  // Stored before opening, so that a disconnect() arriving during the open finds the transport and
  // can close it. The local copy keeps it alive for this coroutine even after teardown has cleared
  // the field.
  transport_ = transport;

  std::exception_ptr openFailure;
  try {
    co_await transport->open();
  } catch (...) {
    openFailure = std::current_exception();
  }
  if (openFailure) {
    // A changed generation means a tear-down already closed this transport and set the state, and
    // a newer connect may own the fields by now. Nothing shared may be touched here.
    if (generation_ != generation) throw CastError::notConnected();
    auto error = asCastError(openFailure);
    transport_.reset();
    transport->close();
    setState(State::closed(error));
    // The state records the failure as a CastError, but a cancelled caller gets its original
    // cancellation back, so it can tell it from a connection that failed.
    if (isCancellation(openFailure)) std::rethrow_exception(openFailure);
    throw error;
  }
  // The open can succeed after the connection was given up in the meantime. This transport then
  // belongs to nobody and is closed here.
  if (generation_ != generation) {
    transport->close();
    throw CastError::notConnected();
  }

  // Silence is measured from now; the older value dates from construction or an earlier connection
  // and could make the first heartbeat tick time out at once.
  lastInbound_ = BootClock::now();
  // Reading starts before CONNECT is sent, so a close or an answer arriving during that send is
  // already noticed.
  receiveTask_ = quillmere::platform::spawn(strand_, receiveLoop(weak_from_this(), transport, generation));

  std::exception_ptr connectFailure;
  try {
    co_await openHere(CastEndpoint::platformReceiver);
  } catch (...) {
    connectFailure = std::current_exception();
  }
  if (connectFailure) {
    // Does nothing if the connection was torn down during the send, because the generation no
    // longer matches; the caller still gets the error.
    teardown(asCastError(connectFailure), generation);
    std::rethrow_exception(connectFailure);
  }
  // The receive loop may have ended this connection while CONNECT was being sent. Without this
  // check a dead connection would be announced as connected.
  if (generation_ != generation || state_.kind() != State::Case::connecting) throw CastError::notConnected();
  setState(State::connected());
  startHeartbeat(generation);
}

asio::awaitable<void> CastClient::openHere(std::string destination) {
  // Opening a destination twice sends CONNECT only once.
  if (connectedDestinations_.contains(destination)) co_return;
  co_await sendJSONHere(connectPayload(configuration_.userAgent), CastNamespace::connection, destination);
  // Recorded only after the send succeeded, so a failed attempt can be repeated instead of being
  // taken for open.
  connectedDestinations_.insert(destination);
}

asio::awaitable<void> CastClient::closeHere(std::string destination) {
  // Forgotten before the send suspends, so a second close of the same destination returns here and
  // sends no second CLOSE.
  if (connectedDestinations_.erase(destination) == 0) co_return;
  try {
    co_await sendJSONHere(typeOnly("CLOSE"), CastNamespace::connection, destination);
  } catch (...) {
    // The virtual connection is forgotten either way; the receiver drops it with the TLS connection.
  }
}

asio::awaitable<void> CastClient::disconnectHere() {
  if (!transport_ || !state_.isOpen()) co_return;
  if (connectedDestinations_.contains(CastEndpoint::platformReceiver)) {
    CastMessage close;
    close.sourceID = senderID_;
    close.destinationID = CastEndpoint::platformReceiver;
    close.namespace_ = CastNamespace::connection.rawValue();
    close.payload = CastMessage::Payload::string(R"({"type":"CLOSE"})");
    auto transport = transport_;
    try {
      co_await transport->send(FrameCodec::frame(close));
    } catch (...) {
      // Closing goes on: the TLS connection ends below anyway.
    }
  }
  teardown(std::nullopt, generation_);
}

void CastClient::startHeartbeat(std::int64_t generation) {
  // Replaces an earlier loop, so at most one heartbeat task is tracked at a time.
  heartbeatTask_.cancel();
  heartbeatTask_ = quillmere::platform::spawn(
      strand_, heartbeatLoop(weak_from_this(), generation, configuration_.heartbeatInterval,
                             configuration_.heartbeatTimeout));
}

// Holds only a weak reference while it sleeps, so a waiting heartbeat does not keep an abandoned
// client alive. It ends on cancellation, when the client is gone, or when heartbeatTick returns
// false.
asio::awaitable<void> CastClient::heartbeatLoop(std::weak_ptr<CastClient> weak, std::int64_t generation,
                                                std::chrono::nanoseconds interval, std::chrono::nanoseconds timeout) {
  for (;;) {
    if (co_await quillmere::platform::taskIsCancelled()) co_return;
    try {
      co_await quillmere::platform::sleepUntilBootTime(BootClock::now() + interval);
    } catch (const asio::system_error&) {
      // A cancelled sleep is no failure; the check below ends the loop.
    }
    if (co_await quillmere::platform::taskIsCancelled()) co_return;
    auto client = weak.lock();
    if (!client) co_return;
    if (!co_await client->heartbeatTick(generation, timeout)) co_return;
  }
}

// Returns whether the loop should go on. Whatever bytes arrive reset the silence, not just a PONG.
// With the default 5 s interval and 16 s limit, and nothing received after connecting, the ticks
// near 5, 10 and 15 s pass and send a PING; the one near 20 s finds more than 16 s of silence and
// tears down.
asio::awaitable<bool> CastClient::heartbeatTick(std::int64_t generation, std::chrono::nanoseconds timeout) {
  if (generation_ != generation || state_.kind() != State::Case::connected) co_return false;
  const auto silence = BootClock::now() - lastInbound_;
  if (timeout < silence) {
    teardown(CastError::heartbeatTimeout(), generation);
    co_return false;
  }
  try {
    co_await sendJSONHere(typeOnly("PING"), CastNamespace::heartbeat, CastEndpoint::platformReceiver);
  } catch (...) {
    // The next tick tries again; only silence ends the connection.
  }
  co_return true;
}

// The one way an established connection ends, whether by request, error, silence or a CLOSE from
// the receiver. Calling it again is harmless: the first call raises the generation and leaves the
// state closed, so later calls return at the check. Without an error the state is closed with no
// reason, while waiting requests fail with notConnected.
void CastClient::teardown(std::optional<CastError> error, std::int64_t generation) {
  if (generation_ != generation || !state_.isOpen()) return;
  ++generation_;
  heartbeatTask_.cancel();
  heartbeatTask_ = {};
  receiveTask_.cancel();
  receiveTask_ = {};
  if (auto transport = std::exchange(transport_, nullptr)) transport->close();
  connectedDestinations_.clear();
  // Empties the map before settling the entries, so a timeout or cancellation that comes later
  // finds no entry in resolve and is ignored.
  auto pending = std::exchange(pending_, {});
  const auto failure = std::make_exception_ptr(error ? *error : CastError::notConnected());
  for (auto& [id, request] : pending) {
    request.timeoutTask.cancel();
    request.continuation.yield(Outcome{std::nullopt, failure});
    request.continuation.finish();
  }
  setState(State::closed(error));
  // Ends the message streams only. The state and receiver status streams stay open, so their
  // subscribers also see the next connection.
  messageBroadcaster_.finishAll();
}

void CastClient::setState(State state) {
  // Repeating the same state is not announced. The comparison includes the error, so two closed
  // states with different errors count as a change.
  if (state == state_) return;
  state_ = state;
  stateBroadcaster_.yield(state_);
}

// Unlike setState, this announces each status received, even one equal to the last.
void CastClient::updateReceiverStatus(ReceiverStatus status) {
  receiverStatus_ = status;
  receiverStatusBroadcaster_.yield(status);
}

asio::awaitable<CastClient::Stream<CastClient::State>> CastClient::stateUpdates() {
  return onStrand<Stream<State>>([](CastClient& self) -> asio::awaitable<Stream<State>> {
    // Subscribing and reading the current state happen in one step on the strand, so no change can
    // slip in between and be missed.
    co_return self.stateBroadcaster_.subscribe(Broadcaster<State>::Buffering::newest(Broadcaster<State>::defaultBufferLimit),
                                               self.state_);
  });
}

asio::awaitable<CastClient::Stream<ReceiverStatus>> CastClient::receiverStatusUpdates() {
  return onStrand<Stream<ReceiverStatus>>([](CastClient& self) -> asio::awaitable<Stream<ReceiverStatus>> {
    co_return self.receiverStatusBroadcaster_.subscribe(
        Broadcaster<ReceiverStatus>::Buffering::newest(Broadcaster<ReceiverStatus>::defaultBufferLimit),
        self.receiverStatus_);
  });
}

asio::awaitable<CastClient::Stream<InboundMessage>> CastClient::messages(std::optional<CastNamespace> space) {
  return onStrand<Stream<InboundMessage>>(
      [space = std::move(space)](CastClient& self) -> asio::awaitable<Stream<InboundMessage>> {
        auto subscription = self.messageBroadcaster_.subscribe();
        if (!space) co_return subscription;
        // A namespace filter needs a second stream: a task on the strand reads the full
        // subscription and passes on matching messages. When teardown ends the subscription, the
        // loop ends and finishes this stream too.
        auto [filtered, output] =
            Stream<InboundMessage>::make(StreamBuffering::newest(Broadcaster<InboundMessage>::defaultBufferLimit));
        auto task = quillmere::platform::spawn(
            self.strand_,
            [subscription = std::move(subscription), output, space = *space]() mutable -> asio::awaitable<void> {
              while (auto message = co_await subscription.next()) {
                if (message->namespace_() == space) output.yield(std::move(*message));
              }
              output.finish();
            });
        // Stops the filter task once the caller drops its stream; otherwise it would go on reading
        // messages nobody wants until the next tear-down.
        output.onTermination([task](StreamTermination) { task.cancel(); });
        co_return std::move(filtered);
      });
}

CastMessage CastClient::makeMessage(const JSONValue& value, const CastNamespace& space,
                                    const std::string& destination) const {
  CastMessage message;
  message.protocolVersion = 0;
  message.sourceID = senderID_;
  message.destinationID = destination;
  message.namespace_ = space.rawValue();
  message.payload = CastMessage::Payload::string(JSONWriter::write(value));
  return message;
}

asio::awaitable<void> CastClient::sendRaw(CastMessage message) {
  // A connecting client may send as well, because connectHere sends its CONNECT before the state
  // becomes connected.
  if (!transport_ || !state_.isOpen()) throw CastError::notConnected();
  // Keeps the transport alive through the send, since a tear-down may clear transport_ while this
  // is suspended.
  auto transport = transport_;
  co_await transport->send(FrameCodec::frame(message));
}

asio::awaitable<void> CastClient::sendJSONHere(const JSONValue& value, const CastNamespace& space,
                                               const std::string& destination) {
  co_await sendRaw(makeMessage(value, space, destination));
}

asio::awaitable<void> CastClient::sendJSON(JSONValue value, CastNamespace space, std::string destination) {
  return onStrand<void>([value = std::move(value), space = std::move(space),
                         destination = std::move(destination)](CastClient& self) {
    return self.sendRaw(self.makeMessage(value, space, destination));
  });
}

asio::awaitable<void> CastClient::sendBinary(Bytes bytes, CastNamespace space, std::string destination) {
  return onStrand<void>([bytes = std::move(bytes), space = std::move(space),
                         destination = std::move(destination)](CastClient& self) {
    CastMessage message;
    message.sourceID = self.senderID_;
    message.destinationID = destination;
    message.namespace_ = space.rawValue();
    message.payload = CastMessage::Payload::binary(bytes);
    return self.sendRaw(std::move(message));
  });
}

// Ids run from 1 to 2147483647 and then return to 1. Zero is never given out, because handle
// treats it as belonging to no request.
std::int64_t CastClient::takeRequestID() {
  const auto id = nextRequestID_;
  nextRequestID_ = id >= largestRequestID ? 1 : id + 1;
  return id;
}

asio::awaitable<InboundMessage> CastClient::requestJSON(JSONValue payload, CastNamespace space,
                                                        std::string destination,
                                                        std::optional<std::chrono::nanoseconds> timeout) {
  return onStrand<InboundMessage>([payload = std::move(payload), space = std::move(space),
                                   destination = std::move(destination), timeout](CastClient& self) mutable {
    return self.requestHere(std::move(payload), std::move(space), std::move(destination), timeout);
  });
}

// Registers the request, sends it from a separate task and waits on a private stream for a single
// Outcome. That outcome can come from the reply, the timeout, a failed send, a cancellation or a
// tear-down; whichever is first removes the pending entry, and the others then find nothing to
// settle.
asio::awaitable<InboundMessage> CastClient::requestHere(JSONValue payload, CastNamespace space,
                                                        std::string destination,
                                                        std::optional<std::chrono::nanoseconds> timeout) {
  if (!state_.isOpen()) throw CastError::notConnected();
  auto* object = payload.objectValue();
  if (!object) throw CastError::invalidRequest("Request payload must be a JSON object");
  const auto id = takeRequestID();
  // Overwrites a requestId the caller may have put in the payload, since replies are matched by
  // this id alone.
  object->insert_or_assign("requestId", JSONValue(id));
  auto message = makeMessage(payload, space, destination);
  const auto limit = timeout.value_or(configuration_.requestTimeout);

  auto [reply, continuation] = Stream<Outcome>::make(StreamBuffering::unbounded());
  // The clock starts before the send, so a slow send uses up part of the limit. The task holds the
  // client weakly and does not keep it alive just to report a timeout.
  auto timeoutTask = quillmere::platform::spawn(
      strand_, [weak = weak_from_this(), id, limit]() -> asio::awaitable<void> {
        try {
          co_await quillmere::platform::sleepUntilBootTime(BootClock::now() + limit);
        } catch (const asio::system_error&) {
        }
        // resolve and teardown cancel this task, which wakes the sleep early; without this check
        // that wake-up would count as a timeout.
        if (co_await quillmere::platform::taskIsCancelled()) co_return;
        if (auto client = weak.lock()) client->resolve(id, Outcome{std::nullopt, std::make_exception_ptr(CastError::timeout())});
      });
  // Must be in place before the message goes out, or a quick reply would find no entry and be lost
  // to the caller.
  pending_.emplace(id, PendingRequest{continuation, timeoutTask});
  // A caller that stops waiting (its task cancelled) still has its entry removed.
  continuation.onTermination([self = shared_from_this(), id](StreamTermination reason) {
    // A stream that finishes normally was already settled by resolve or teardown; only an
    // abandoned wait needs cleaning up.
    if (reason != StreamTermination::cancelled) return;
    // Posted instead of called directly, so that pending_ is touched on the strand wherever the
    // termination is reported.
    asio::post(self->strand_, [self, id] { self->resolve(id, Outcome{std::nullopt, cancellationError()}); });
  });

  // A caller cancelled before this point sends nothing; its entry is settled at once and the wait
  // below returns the cancellation.
  if (co_await quillmere::platform::taskIsCancelled()) {
    resolve(id, Outcome{std::nullopt, cancellationError()});
  } else {
    // Sent from its own task so that the wait below begins immediately and a timeout can end it
    // even while the send is still stuck. A failed send settles the request with its error.
    quillmere::platform::spawn(strand_, [self = shared_from_this(), id, message = std::move(message)]() -> asio::awaitable<void> {
      try {
        co_await self->sendRaw(message);
      } catch (...) {
        self->resolve(id, Outcome{std::nullopt, std::current_exception()});
      }
    });
  }

  auto outcome = co_await reply.next();
  // The stream ended without an outcome, so there is nothing to return.
  if (!outcome) throw CastError::notConnected();
  if (outcome->error) std::rethrow_exception(outcome->error);
  // The receiver reports failures as ordinary replies with the same id; they become exceptions
  // here, so callers only receive replies that are not standard errors.
  if (auto error = standardError(*outcome->reply)) throw *error;
  co_return std::move(*outcome->reply);
}

void CastClient::resolve(std::int64_t requestID, Outcome outcome) {
  // An unknown id is normal: the request may have timed out or been cancelled before its reply
  // came, or the id may not be one of ours.
  auto entry = pending_.find(requestID);
  if (entry == pending_.end()) return;
  auto request = std::move(entry->second);
  // Removed before the outcome is delivered, so each request is settled at most once.
  pending_.erase(entry);
  request.timeoutTask.cancel();
  request.continuation.yield(std::move(outcome));
  request.continuation.finish();
}

std::optional<CastError> CastClient::standardError(const InboundMessage& message) {
  const auto space = message.namespace_();
  // Other namespaces may use the same type names with their own meaning, so their messages are
  // never turned into errors.
  if (space != CastNamespace::receiver && space != CastNamespace::media) return std::nullopt;
  const auto type = message.type();
  if (!type) return std::nullopt;
  // Reason and detailed code are optional; a LOAD_FAILED without them still gives loadFailed, with
  // both left empty.
  std::optional<std::string> reason;
  if (const auto* value = message.member("reason")) reason = value->stringValue();
  if (*type == "LAUNCH_ERROR") return CastError::launchFailed(reason);
  if (*type == "INVALID_REQUEST") return CastError::invalidRequest(reason);
  if (*type == "LOAD_FAILED") {
    std::optional<std::int64_t> code;
    if (const auto* value = message.member("detailedErrorCode")) code = value->intValue();
    return CastError::loadFailed(reason, code);
  }
  if (*type == "LOAD_CANCELLED") return CastError::loadCancelled();
  if (*type == "INVALID_PLAYER_STATE") return CastError::invalidPlayerState();
  return std::nullopt;
}

// Holds the transport strongly, which keeps the inbound reference valid, but the client only
// weakly. The strong client reference is taken after each wait and dropped at the end of the pass,
// so waiting for data does not keep the client alive.
asio::awaitable<void> CastClient::receiveLoop(std::weak_ptr<CastClient> weak, std::shared_ptr<CastTransport> transport,
                                              std::int64_t generation) {
  auto& inbound = transport->inbound();
  for (;;) {
    std::optional<Bytes> chunk;
    std::exception_ptr failure;
    try {
      chunk = co_await inbound.next();
    } catch (...) {
      failure = std::current_exception();
    }
    auto client = weak.lock();
    if (!client) co_return;
    if (failure) {
      // After a tear-down of this generation the call below changes nothing.
      client->teardown(asCastError(failure), generation);
      co_return;
    }
    if (!chunk) {
      client->teardown(CastError::connectionFailed("Connection closed by device"), generation);
      co_return;
    }
    client->ingest(*chunk, generation);
  }
}

void CastClient::ingest(const Bytes& chunk, std::int64_t generation) {
  // A chunk read for an earlier connection must neither reach the new decoder nor count as a sign
  // of life.
  if (generation_ != generation) return;
  lastInbound_ = BootClock::now();
  std::vector<CastMessage> messages;
  // Once decoding fails, the position of the next frame is not reliable, so the whole connection
  // ends instead of skipping one message.
  try {
    messages = decoder_.append(ByteView(chunk.data(), chunk.size()));
  } catch (const CastError& error) {
    teardown(error, generation);
    return;
  } catch (const std::exception& error) {
    teardown(CastError::malformedMessage(error.what()), generation);
    return;
  }
  for (auto& message : messages) {
    handle(InboundMessage::from(std::move(message)));
    // Handling a message can tear the connection down, as a CLOSE from the receiver does; the
    // messages left in this chunk are then dropped.
    if (generation_ != generation) return;
  }
}

// Routes one decoded message. Heartbeats stop here and never reach subscribers. The others may
// update the state, the receiver status or a waiting request, and are broadcast as well, even when
// they answered a request.
void CastClient::handle(const InboundMessage& message) {
  const auto space = message.namespace_();
  const auto type = message.type();
  if (space == CastNamespace::heartbeat) {
    if (type == "PING") {
      // This function cannot suspend, so the PONG goes out from its own task. It is addressed to
      // whoever sent the PING, and a failed send is ignored.
      quillmere::platform::spawn(strand_, [self = shared_from_this(), to = message.sourceID()]() -> asio::awaitable<void> {
        try {
          co_await self->sendJSONHere(typeOnly("PONG"), CastNamespace::heartbeat, to);
        } catch (...) {
        }
      });
    }
    return;
  }
  if (space == CastNamespace::connection && type == "CLOSE") {
    // A CLOSE from an application ends only that virtual connection, and a later openHere sends
    // CONNECT again. One from the platform receiver ends the whole connection.
    connectedDestinations_.erase(message.sourceID());
    if (message.sourceID() == CastEndpoint::platformReceiver) {
      // Broadcast before the tear-down, which ends the message streams; afterwards subscribers
      // would never see this CLOSE.
      messageBroadcaster_.yield(message);
      teardown(CastError::connectionFailed("Connection closed by device"), generation_);
      return;
    }
  }
  if (space == CastNamespace::receiver && type == "RECEIVER_STATUS") {
    if (const auto* status = message.member("status")) {
      try {
        // Stored before the request is resolved below, so a caller woken by this reply finds
        // receiverStatus() already up to date.
        updateReceiverStatus(decodeJSON<ReceiverStatus>(*status));
      } catch (const std::exception&) {
        // A status this library cannot read is skipped; the message still goes on.
      }
    }
  }
  // Id 0 marks a message that answers no request, such as a status sent unasked.
  if (const auto id = message.requestID(); id && *id != 0) resolve(*id, Outcome{message, nullptr});
  messageBroadcaster_.yield(message);
}

ReceiverController CastClient::receiver() { return ReceiverController(shared_from_this()); }

asio::awaitable<std::shared_ptr<MediaController>> CastClient::mediaController(CastApplication application) {
  // The virtual connection comes first, since the controller's messages go to this application. A
  // failure here or in start() reaches the caller; only the first status request may fail quietly.
  co_await openVirtualConnection(application.transportId);
  auto controller = MediaController::make(shared_from_this(), application);
  co_await controller->start();
  try {
    co_await controller->refreshStatus();
  } catch (...) {
    // A controller without a first status is still usable: the next status fills it.
  }
  co_return controller;
}

asio::awaitable<std::shared_ptr<MediaController>> CastClient::launchMediaApp(CastAppID appID) {
  auto receiverController = receiver();
  const auto status = co_await receiverController.getStatus();
  // Joins an application that is already running, leaving its current session as it is; launch is
  // reached only when the status does not list the app.
  if (auto running = status.application(appID)) co_return co_await mediaController(*running);
  auto launched = co_await receiverController.launch(appID, configuration_.launchTimeout);
  co_return co_await mediaController(launched);
}

asio::awaitable<std::shared_ptr<MediaController>> CastClient::launchMediaReceiver() {
  return launchMediaApp(CastAppID::defaultMediaReceiver);
}

}  // namespace corvane
