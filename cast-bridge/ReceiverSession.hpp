#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "corvane/discovery/CastDevice.hpp"
#include "corvane/model/CastAppID.hpp"
#include "corvane/model/CastApplication.hpp"
#include "corvane/model/MediaInformation.hpp"
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/ReceiverStatus.hpp"

namespace quillmere::cast {

// What the Cast bridge uses of its one Cast session: the Cast library's
// `CastSession` for the default media receiver in the program
// (`CorvaneReceiverSession`), a scripted receiver in the bridge's own tests.
//
// Threads: main thread only, like the bridge; the operations resume there.
class ReceiverSession {
 public:
  using Date = std::chrono::system_clock::time_point;

  virtual ~ReceiverSession() = default;

  virtual bool isConnected() const = 0;
  // The receiver's last reported volume level, and its mute flag (false when none was reported).
  virtual std::optional<double> volume() const = 0;
  virtual bool isMuted() const = 0;
  // The newest status of the attached media session, and when it was replaced.
  virtual std::optional<corvane::MediaStatus> mediaStatus() const = 0;
  virtual std::optional<Date> mediaStatusDate() const = 0;
  // The receiver application session of the attached media controller; none
  // while no application media session is attached.
  virtual std::optional<std::string> mediaApplicationSession() const = 0;
  // Whether a connection (a client) exists.
  virtual bool hasClient() const = 0;
  virtual corvane::CastAppID appID() const = 0;

  // Drops any current connection, then connects; throws the library's error.
  virtual asio::awaitable<void> connect(corvane::CastDevice device) = 0;
  // Ends the connection without stopping what the receiver runs; never fails.
  virtual asio::awaitable<void> disconnect() = 0;
  // Attaches to (or launches) the default media receiver and sends LOAD;
  // answers the reply's status.
  virtual asio::awaitable<corvane::MediaStatus> load(corvane::MediaInformation media, bool autoplay,
                                                     std::optional<double> startTime) = 0;
  virtual asio::awaitable<void> play() = 0;
  virtual asio::awaitable<void> pause() = 0;
  virtual asio::awaitable<void> stop() = 0;
  virtual asio::awaitable<void> seek(double position) = 0;
  virtual asio::awaitable<void> setVolume(double level) = 0;
  virtual asio::awaitable<void> setMuted(bool muted) = 0;
  // The attached controller's fresh media status; none without a controller or
  // when the receiver reports none.
  virtual asio::awaitable<std::optional<corvane::MediaStatus>> refreshMediaStatus() = 0;
  virtual asio::awaitable<corvane::ReceiverStatus> receiverStatus() = 0;
  virtual asio::awaitable<void> stopApplication(corvane::CastApplication application) = 0;
};

}  // namespace quillmere::cast
