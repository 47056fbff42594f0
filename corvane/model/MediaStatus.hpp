#pragma once

#include "corvane/model/CastVolume.hpp"
#include "corvane/model/MediaEnumerations.hpp"
#include "corvane/model/MediaInformation.hpp"
#include "corvane/model/QueueItem.hpp"
#include "corvane/model/SupportedMediaCommands.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// The receiver's report on one media session. Read leniently: only the session id
// and a non-string player state can fail it.
struct MediaStatus {
  std::int64_t mediaSessionId = 0;
  std::optional<double> playbackRate;  // absent counts as 1
  PlayerState playerState = PlayerState::idle;
  std::optional<IdleReason> idleReason;
  std::optional<double> currentTime;  // seconds, at the time of the status
  std::optional<SupportedMediaCommands> supportedMediaCommands;
  std::optional<CastVolume> volume;
  std::optional<MediaInformation> media;
  std::optional<std::vector<std::int64_t>> activeTrackIds;
  std::optional<std::int64_t> currentItemId;
  std::optional<std::int64_t> loadingItemId;
  std::optional<std::int64_t> preloadedItemId;
  std::optional<std::vector<QueueItem>> items;
  std::optional<RepeatMode> repeatMode;
  std::optional<JSONValue> customData;

  static MediaStatus make(std::int64_t mediaSessionId, PlayerState playerState,
                          std::optional<double> currentTime = std::nullopt,
                          std::optional<double> playbackRate = std::nullopt,
                          std::optional<MediaInformation> media = std::nullopt);

  bool isIdle() const { return playerState.rawValue() == "IDLE"; }
  // Where playback most likely is `elapsedSeconds` after this status arrived:
  // only a playing position moves, never below 0 nor past a known, finite duration.
  std::optional<double> estimatedTime(double elapsedSeconds) const;

  // A status whose position moved is never equal to the one before, so the
  // controller does not drop it as a repeat.
  friend bool operator==(const MediaStatus&, const MediaStatus&) = default;
  std::size_t hashValue() const {
    return hashFields(mediaSessionId, playbackRate, playerState, idleReason, currentTime, supportedMediaCommands,
                      volume, media, activeTrackIds, currentItemId, loadingItemId, preloadedItemId, items,
                      repeatMode, customData);
  }

  JSONValue toJSON() const;
  static MediaStatus fromJSON(const JSONValue& json);
};

}  // namespace corvane
