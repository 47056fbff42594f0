#pragma once

#include "corvane/client/Broadcaster.hpp"
#include "corvane/client/InboundMessage.hpp"
#include "corvane/model/CastApplication.hpp"
#include "corvane/model/MediaEnumerations.hpp"
#include "corvane/model/MediaInformation.hpp"
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/QueueItem.hpp"
#include "corvane/model/TextTrackStyle.hpp"
#include "platform/runtime/AsyncStream.hpp"
#include "platform/runtime/TaskHandle.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class CastClient;

// The media namespace of one running receiver application: its last media status,
// the commands, and the end of the application's session.
//
// Threads: an actor on its own strand; every operation hops onto it. A command
// waiting for its reply does not hold the strand, so other commands and the
// listen task's status updates run meanwhile; the last status applied wins.
// client() and application() are constants, readable from any thread.
class MediaController : public std::enable_shared_from_this<MediaController> {
 public:
  using Clock = std::chrono::system_clock;
  using StatusStream = quillmere::platform::AsyncStream<std::optional<MediaStatus>>;

  // Made by CastClient::mediaController(); starts nothing, sends nothing.
  static std::shared_ptr<MediaController> make(std::shared_ptr<CastClient> client, CastApplication application);
  ~MediaController();

  const std::shared_ptr<CastClient>& client() const { return client_; }
  const CastApplication& application() const { return application_; }

  asio::awaitable<std::optional<MediaStatus>> status();
  asio::awaitable<std::optional<Clock::time_point>> statusDate();
  asio::awaitable<bool> isClosed();

  // Subscribes to the client's messages and starts the listen task, once.
  asio::awaitable<void> start();
  // The current status first, then every change; once closed, one absent value.
  asio::awaitable<StatusStream> statusUpdates();
  asio::awaitable<std::optional<double>> estimatedTime(Clock::time_point at = Clock::now());
  asio::awaitable<std::optional<MediaStatus>> refreshStatus();
  // Closes the virtual connection to the application, then the controller.
  asio::awaitable<void> detach();

  asio::awaitable<MediaStatus> load(MediaInformation media, bool autoplay = true,
                                    std::optional<double> startTime = std::nullopt,
                                    std::optional<std::vector<std::int64_t>> activeTrackIDs = std::nullopt,
                                    std::optional<double> playbackRate = std::nullopt,
                                    std::optional<JSONValue> customData = std::nullopt,
                                    std::optional<std::string> credentials = std::nullopt);
  // Throws CastError::invalidRequest for an empty list, before sending anything.
  asio::awaitable<MediaStatus> loadQueue(std::vector<QueueItem> items, std::int64_t startIndex = 0,
                                         RepeatMode repeatMode = RepeatMode::off,
                                         std::optional<JSONValue> customData = std::nullopt);
  asio::awaitable<std::optional<MediaStatus>> play();
  asio::awaitable<std::optional<MediaStatus>> pause();
  asio::awaitable<std::optional<MediaStatus>> stop();
  asio::awaitable<std::optional<MediaStatus>> seek(double position,
                                                   std::optional<ResumeState> resumeState = std::nullopt);
  asio::awaitable<std::optional<MediaStatus>> skip(double seconds);
  asio::awaitable<std::optional<MediaStatus>> setPlaybackRate(double rate);
  asio::awaitable<std::optional<MediaStatus>> setStreamVolume(double level);
  asio::awaitable<std::optional<MediaStatus>> setStreamMuted(bool muted);
  asio::awaitable<std::optional<MediaStatus>> setActiveTracks(std::vector<std::int64_t> trackIDs,
                                                              std::optional<TextTrackStyle> style = std::nullopt);
  asio::awaitable<std::optional<MediaStatus>> next();
  asio::awaitable<std::optional<MediaStatus>> previous();
  asio::awaitable<std::optional<MediaStatus>> jump(std::int64_t itemID);
  asio::awaitable<std::optional<MediaStatus>> setRepeatMode(RepeatMode mode);
  asio::awaitable<std::optional<MediaStatus>> insert(std::vector<QueueItem> items,
                                                     std::optional<std::int64_t> beforeItemID = std::nullopt);
  asio::awaitable<std::optional<MediaStatus>> remove(std::vector<std::int64_t> itemIDs);

 private:
  MediaController(std::shared_ptr<CastClient> client, CastApplication application);

  template <class T, class Function>
  asio::awaitable<T> onStrand(Function function);

  asio::awaitable<InboundMessage> send(JSONValue payload, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
  asio::awaitable<std::optional<MediaStatus>> sessionCommand(std::string type,
                                                             std::map<std::string, std::optional<JSONValue>> members);
  asio::awaitable<MediaStatus> loadRequest(JSONValue payload);
  std::optional<double> estimatedTimeHere(Clock::time_point at) const;
  std::optional<MediaStatus> apply(const InboundMessage& message);
  asio::awaitable<void> applyOnStrand(InboundMessage message);
  void update(std::optional<MediaStatus> status);
  void close();

  static asio::awaitable<void> listen(std::weak_ptr<MediaController> weak,
                                      quillmere::platform::AsyncStream<InboundMessage> messages,
                                      std::string transportID, std::string sessionID);

  const std::shared_ptr<CastClient> client_;
  const CastApplication application_;
  const asio::any_io_executor strand_;
  std::optional<MediaStatus> status_;
  std::optional<Clock::time_point> statusDate_;
  bool isClosed_ = false;
  Broadcaster<std::optional<MediaStatus>> statusBroadcaster_;
  quillmere::platform::TaskHandle listenTask_;
};

// Runs the body on the strand; the caller resumes on its own executor. The body
// holds the object strongly until it ends.
template <class T, class Function>
asio::awaitable<T> MediaController::onStrand(Function function) {
  return asio::co_spawn(strand_, [self = shared_from_this(), function = std::move(function)]() mutable {
    return function(*self);
  }, asio::use_awaitable);
}

}  // namespace corvane
