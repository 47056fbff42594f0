#pragma once

#include "corvane/discovery/CastDevice.hpp"
#include "corvane/wire/CastMessage.hpp"
#include "corvane/wire/JSONValue.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::testing {

// A Cast receiver on 127.0.0.1 for tests: TLS with a certificate made at start,
// the platform receiver ("receiver-0") with its applications and volume, and the
// default media receiver's media session. It keeps its state across connections,
// so a sender that reconnects finds its application still running.
//
// By default a LOAD plays at once and its URL is never read. With a media fetch
// set, the receiver behaves as real ones do: it fetches the content URL over
// HTTP in byte ranges before it answers the LOAD, and refuses content types it
// cannot decode.
//
// Threads: the receiver runs on a thread of its own; every public operation may be
// called from any thread.
class FakeReceiver {
 public:
  // One message as the receiver read it, with the exact bytes of its frame.
  struct Received {
    int connection = 0;  // 1 for the first accepted connection
    CastMessage message;
    Bytes frame;
    std::optional<JSONValue> json;
    std::string type() const;
    std::string text() const { return message.stringPayload().value_or(""); }
  };

  struct LoadRefusal {
    std::optional<std::string> reason;
    std::optional<std::int64_t> detailedErrorCode;
  };

  // How a LOAD treats its media when set (see setMediaFetch).
  struct MediaFetch {
    // Fetched, then refused: LOAD_FAILED with detailed error 104, the error
    // for media that cannot be decoded.
    std::set<std::string> refusedTypes;
    // Never asks for the media: LOAD is answered BUFFERING, and the item never
    // starts (as when the receiver cannot reach the sender's address).
    bool neverFetches = false;
  };
  static constexpr std::int64_t unsupportedMediaError = 104;
  static constexpr std::int64_t networkError = 301;

  // One fetch of a LOAD's content: the Range header of every request, and the
  // bytes received, in order.
  struct Fetched {
    std::string url;
    std::vector<std::string> ranges;
    Bytes body;
    bool complete = false;
  };

  // Listens on `address` (an IPv4 or IPv6 address of this machine).
  explicit FakeReceiver(const std::string& address = "127.0.0.1");
  ~FakeReceiver();
  FakeReceiver(const FakeReceiver&) = delete;
  FakeReceiver& operator=(const FakeReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  CastDevice device() const;

  // Everything read so far, heartbeats included, in order.
  std::vector<Received> received() const;
  // The last message read that is not a heartbeat.
  std::optional<Received> lastMessage() const;
  // "destination TYPE" of every message read, heartbeats left out: "receiver-0 CONNECT".
  std::vector<std::string> log() const;
  void clearLog();
  // Waits (polling) until the condition holds; false after the limit.
  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Until `count` messages of that type have been read.
  bool waitForType(const std::string& type, std::size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // How many messages of that type have been read.
  std::size_t countOf(const std::string& type) const;
  int acceptedCount() const;
  int openConnectionCount() const;

  // Modes.
  // New connections are closed before the TLS handshake.
  void setRefusing(bool refusing);
  // Reads everything and answers nothing, PINGs included.
  void setSilent(bool silent);
  // Each reply leaves this long after its request.
  void setReplyDelay(std::chrono::milliseconds delay);
  // LOAD is answered with LOAD_FAILED.
  void setLoadRefusal(std::optional<LoadRefusal> refusal);
  // A request of this type is answered by a frame that cannot be decoded.
  void setMalformedReplyTo(std::optional<std::string> type);
  // A request of the first type is answered by a bare message of the second type.
  void setReplyTypeOverride(std::optional<std::pair<std::string, std::string>> override);
  // Requests of these types get no reply at all.
  void setUnanswered(std::set<std::string> types);
  // LAUNCH is answered with a status that does not list the application yet; the
  // status that does follows after this delay.
  void setLaunchReportedLate(std::optional<std::chrono::milliseconds> delay);
  // LOADs fetch their content first (absent: the default, nothing is fetched).
  void setMediaFetch(std::optional<MediaFetch> fetch);
  std::vector<Fetched> fetched() const;
  // Each LAUNCH (and startApplication) replaces the application's session, as
  // some receivers do even when it runs already: every connection gets the new
  // RECEIVER_STATUS at once, and the replaced session's transport sends CLOSE
  // after the reply delay and answers nothing more.
  void setLaunchReplacesSession(bool replaces);

  // Actions.
  // Runs the default media receiver as if another sender had launched it.
  void startApplication();
  bool applicationRunning() const;
  std::string transportID() const;
  std::string sessionID() const;
  // The current RECEIVER_STATUS (request id 0) to every connection.
  void announceStatus();
  // The application stops as by another sender: a status without it goes to everyone.
  void stopApplicationAsAnotherSender();
  // An unsolicited MEDIA_STATUS (request id 0) to every connection.
  void pushMediaStatus(const std::string& playerState, double currentTime);
  // CLOSE from "receiver-0" to every connection.
  void sendPlatformClose();
  // Ends every TCP connection without a word.
  void dropConnections();
  void sendRawToAll(Bytes bytes);

  // The media session's state.
  std::optional<std::int64_t> mediaSessionID() const;
  std::string playerState() const;
  double currentTime() const;
  double receiverVolume() const;
  bool receiverMuted() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::string address_;
};

}  // namespace corvane::testing
