/*
 * Builds the media commands, sends them and hands each reply to apply(), so that a caller gets the
 * status the reply left behind. load() and loadQueue() go through loadRequest(), which insists on
 * a media status in return; the others go through sessionCommand(), which needs a media session
 * already known from status_. The public methods return before their body runs on the strand, so
 * the bodies work on copies of the arguments.
 */
#include "corvane/client/CastClient.hpp"
#include "corvane/client/MediaController.hpp"
#include "corvane/wire/CastError.hpp"

#include <cmath>

namespace corvane {

namespace {

// A position below zero becomes 0, and so does NaN, because its comparison with 0 is false.
double nonNegative(double position) { return position > 0 ? position : 0; }

// Keeps a level between 0 and 1: 1.4 becomes 1 and -0.2 becomes 0. NaN fails both tests and is
// returned unchanged, unlike in nonNegative().
double withinUnit(double level) {
  if (level < 0) return 0;
  if (level > 1) return 1;
  return level;
}

}  // namespace

asio::awaitable<std::optional<MediaStatus>> MediaController::sessionCommand(
    std::string type, std::map<std::string, std::optional<JSONValue>> members) {
  if (!status_) throw CastError::noMediaSession();
  JSONValue::Object request;
  request.insert_or_assign("type", JSONValue(type));
  request.insert_or_assign("mediaSessionId", JSONValue(status_->mediaSessionId));
  for (auto& [name, value] : members) {
    // An empty optional leaves the key out of the request altogether; seek() and insert() rely on
    // this for their optional members.
    if (value) request.insert_or_assign(name, std::move(*value));
  }
  const auto reply = co_await send(JSONValue(std::move(request)));
  // A reply of a type other than MEDIA_STATUS changes nothing: apply() then returns the last
  // stored status.
  co_return apply(reply);
}

asio::awaitable<MediaStatus> MediaController::loadRequest(JSONValue payload) {
  const auto reply = co_await send(std::move(payload), client_->configuration().loadTimeout);
  // Only a media status answers a load: any other reply would hand back the status
  // of the media loaded before, as if this load had succeeded.
  if (reply.type() != "MEDIA_STATUS") throw CastError::unexpectedResponse("Media status missing from response");
  auto status = apply(reply);
  // An empty list or an unreadable entry gives no status. apply() has by then cleared the stored
  // one, so the status of the media before is gone when this throws.
  if (!status) throw CastError::unexpectedResponse("Media status missing from response");
  co_return *status;
}

asio::awaitable<MediaStatus> MediaController::load(MediaInformation media, bool autoplay,
                                                   std::optional<double> startTime,
                                                   std::optional<std::vector<std::int64_t>> activeTrackIDs,
                                                   std::optional<double> playbackRate,
                                                   std::optional<JSONValue> customData,
                                                   std::optional<std::string> credentials) {
  return onStrand<MediaStatus>([=](MediaController& self) -> asio::awaitable<MediaStatus> {
    JSONObjectBuilder request;
    request.put("type", std::string("LOAD"))
        .put("sessionId", self.application_.sessionId)
        .put("media", media)
        .put("autoplay", autoplay)
        .put("currentTime", startTime)
        .put("activeTrackIds", activeTrackIDs)
        .put("playbackRate", playbackRate)
        .put("customData", customData)
        .put("credentials", credentials);
    co_return co_await self.loadRequest(request.build());
  });
}

asio::awaitable<MediaStatus> MediaController::loadQueue(std::vector<QueueItem> items, std::int64_t startIndex,
                                                        RepeatMode repeatMode, std::optional<JSONValue> customData) {
  return onStrand<MediaStatus>([=](MediaController& self) -> asio::awaitable<MediaStatus> {
    // Checked inside the body, so the error comes out of the co_await like the others, not out of
    // the call to loadQueue().
    if (items.empty()) throw CastError::invalidRequest("A queue needs at least one item");
    JSONObjectBuilder request;
    request.put("type", std::string("QUEUE_LOAD"))
        .put("sessionId", self.application_.sessionId)
        .put("items", items)
        .put("startIndex", startIndex)
        .put("repeatMode", repeatMode)
        .put("customData", customData);
    co_return co_await self.loadRequest(request.build());
  });
}

// Each extra argument is a {name, value} pair. The preprocessor splits such pairs at their commas
// and __VA_ARGS__ puts them together again. They are built when the body runs, from the copies
// that [=] took of parameters and locals such as resume, and sessionCommand() takes them by value.
#define CORVANE_SESSION_COMMAND(type, ...)                                                            \
  onStrand<std::optional<MediaStatus>>([=](MediaController& self) {                                  \
    return self.sessionCommand(type, std::map<std::string, std::optional<JSONValue>>{__VA_ARGS__}); \
  })

asio::awaitable<std::optional<MediaStatus>> MediaController::play() { return CORVANE_SESSION_COMMAND("PLAY"); }
asio::awaitable<std::optional<MediaStatus>> MediaController::pause() { return CORVANE_SESSION_COMMAND("PAUSE"); }
asio::awaitable<std::optional<MediaStatus>> MediaController::stop() { return CORVANE_SESSION_COMMAND("STOP"); }

asio::awaitable<std::optional<MediaStatus>> MediaController::seek(double position,
                                                                  std::optional<ResumeState> resumeState) {
  std::optional<JSONValue> resume;
  if (resumeState) resume = JSONValue(resumeState->rawValue());
  return CORVANE_SESSION_COMMAND("SEEK", {"currentTime", JSONValue(nonNegative(position))}, {"resumeState", resume});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::skip(double seconds) {
  return onStrand<std::optional<MediaStatus>>([seconds](MediaController& self) {
    // The estimate and the request are made in one run on the strand, so no other status slips in
    // between. With an estimate of 95, skip(-10) seeks to 85; with 4 it seeks to 0, not -6.
    const auto position = self.estimatedTimeHere(Clock::now());
    if (!position) throw CastError::noMediaSession();
    return self.sessionCommand("SEEK", {{"currentTime", JSONValue(nonNegative(*position + seconds))}});
  });
}

asio::awaitable<std::optional<MediaStatus>> MediaController::setPlaybackRate(double rate) {
  return CORVANE_SESSION_COMMAND("SET_PLAYBACK_RATE", {"playbackRate", JSONValue(rate)});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::setStreamVolume(double level) {
  // Only level is sent, and setStreamMuted() sends only muted, so neither request says anything
  // about the other setting.
  return CORVANE_SESSION_COMMAND("SET_VOLUME", {"volume", JSONValue::object({{"level", withinUnit(level)}})});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::setStreamMuted(bool muted) {
  return CORVANE_SESSION_COMMAND("SET_VOLUME", {"volume", JSONValue::object({{"muted", muted}})});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::setActiveTracks(std::vector<std::int64_t> trackIDs,
                                                                             std::optional<TextTrackStyle> style) {
  std::optional<JSONValue> styleJSON;
  if (style) styleJSON = encodeJSON(*style);
  // activeTrackIds goes out even for an empty list; textTrackStyle is left out when no style is
  // given.
  return CORVANE_SESSION_COMMAND("EDIT_TRACKS_INFO", {"activeTrackIds", encodeJSON(trackIDs)},
                                 {"textTrackStyle", styleJSON});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::next() {
  // This jump counts from the current item, 1 here and -1 in previous(), whereas the method jump()
  // names its item by id.
  return CORVANE_SESSION_COMMAND("QUEUE_UPDATE", {"jump", JSONValue(1)});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::previous() {
  return CORVANE_SESSION_COMMAND("QUEUE_UPDATE", {"jump", JSONValue(-1)});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::jump(std::int64_t itemID) {
  return CORVANE_SESSION_COMMAND("QUEUE_UPDATE", {"currentItemId", JSONValue(itemID)});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::setRepeatMode(RepeatMode mode) {
  return CORVANE_SESSION_COMMAND("QUEUE_UPDATE", {"repeatMode", JSONValue(mode.rawValue())});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::insert(std::vector<QueueItem> items,
                                                                    std::optional<std::int64_t> beforeItemID) {
  auto itemsJSON = encodeJSON(items);
  std::optional<JSONValue> before;
  if (beforeItemID) before = JSONValue(*beforeItemID);
  // Without beforeItemID the insertBefore key is left out, and the place is up to the receiver.
  return CORVANE_SESSION_COMMAND("QUEUE_INSERT", {"items", itemsJSON}, {"insertBefore", before});
}

asio::awaitable<std::optional<MediaStatus>> MediaController::remove(std::vector<std::int64_t> itemIDs) {
  return CORVANE_SESSION_COMMAND("QUEUE_REMOVE", {"itemIds", encodeJSON(itemIDs)});
}

#undef CORVANE_SESSION_COMMAND

}  // namespace corvane
