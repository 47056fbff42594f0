/*
 * Builds media status reports, converts them to and from JSON and estimates the playback position
 * between reports. The estimate starts from the reported position and moves it only while the
 * player is playing, using the playback rate and, if known, the duration of the media item read
 * along with the status.
 */
#include "corvane/model/MediaStatus.hpp"

#include <cmath>

namespace corvane {

MediaStatus MediaStatus::make(std::int64_t mediaSessionId, PlayerState playerState, std::optional<double> currentTime,
                              std::optional<double> playbackRate, std::optional<MediaInformation> media) {
  MediaStatus status;
  status.mediaSessionId = mediaSessionId;
  status.playerState = std::move(playerState);
  status.currentTime = currentTime;
  status.playbackRate = playbackRate;
  status.media = std::move(media);
  return status;
}

std::optional<double> MediaStatus::estimatedTime(double elapsedSeconds) const {
  if (!currentTime) return std::nullopt;
  const double position = *currentTime;
  // Any other state, including buffering and an unknown one, returns the reported position as it
  // is, without the limits applied below.
  if (playerState.rawValue() != "PLAYING") return position;
  // With position 95, rate 2 and 10 seconds elapsed this gives 115, which a duration of 100 cuts
  // to 100. A negative rate moves backwards: 5 at rate -1 gives -5, raised to 0.
  const double moved = position + elapsedSeconds * playbackRate.value_or(1.0);
  double estimate = moved >= 0 ? moved : 0;  // NaN fails the comparison and becomes 0 too
  // A duration of 0 must not act as a limit, or each estimate would be pinned to 0. A live stream
  // is not limited by its duration either.
  if (media && media->duration && *media->duration > 0 && media->streamType.rawValue() != "LIVE") {
    estimate = std::min(estimate, *media->duration);
  }
  return estimate;
}

JSONValue MediaStatus::toJSON() const {
  return JSONObjectBuilder()
      .put("mediaSessionId", mediaSessionId)
      .put("playbackRate", playbackRate)
      .put("playerState", playerState)
      .put("idleReason", idleReason)
      .put("currentTime", currentTime)
      .put("supportedMediaCommands", supportedMediaCommands)
      .put("volume", volume)
      .put("media", media)
      .put("activeTrackIds", activeTrackIds)
      .put("currentItemId", currentItemId)
      .put("loadingItemId", loadingItemId)
      .put("preloadedItemId", preloadedItemId)
      .put("items", items)
      .put("repeatMode", repeatMode)
      .put("customData", customData)
      .build();
}

MediaStatus MediaStatus::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  MediaStatus status;
  // The only required key; without it the whole status fails.
  status.mediaSessionId = requiredField<std::int64_t>(object, "mediaSessionId");
  // A missing state reads as idle, while an unknown string is kept and so is neither idle nor
  // playing.
  status.playerState = optionalField<PlayerState>(object, "playerState").value_or(PlayerState::idle);
  status.playbackRate = lenientField<double>(object, "playbackRate");
  status.idleReason = lenientField<IdleReason>(object, "idleReason");
  status.currentTime = lenientField<double>(object, "currentTime");
  status.supportedMediaCommands = lenientField<SupportedMediaCommands>(object, "supportedMediaCommands");
  status.volume = lenientField<CastVolume>(object, "volume");
  status.media = lenientField<MediaInformation>(object, "media");
  status.activeTrackIds = lenientField<std::vector<std::int64_t>>(object, "activeTrackIds");
  status.currentItemId = lenientField<std::int64_t>(object, "currentItemId");
  status.loadingItemId = lenientField<std::int64_t>(object, "loadingItemId");
  status.preloadedItemId = lenientField<std::int64_t>(object, "preloadedItemId");
  status.items = lenientField<std::vector<QueueItem>>(object, "items");
  status.repeatMode = lenientField<RepeatMode>(object, "repeatMode");
  status.customData = lenientField<JSONValue>(object, "customData");
  return status;
}

}  // namespace corvane
