#pragma once

#include "corvane/model/MediaInformation.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// One entry of a receiver queue. Strict: a present key of the wrong type fails it.
struct QueueItem {
  std::optional<std::int64_t> itemId;  // assigned by the receiver
  std::optional<MediaInformation> media;
  std::optional<bool> autoplay;
  std::optional<double> startTime;
  std::optional<double> preloadTime;
  std::optional<std::vector<std::int64_t>> activeTrackIds;
  std::optional<JSONValue> customData;

  // An item to send; the receiver gives it its id.
  static QueueItem make(MediaInformation media, bool autoplay = true, std::optional<double> startTime = std::nullopt,
                        std::optional<double> preloadTime = std::nullopt,
                        std::optional<std::vector<std::int64_t>> activeTrackIds = std::nullopt,
                        std::optional<JSONValue> customData = std::nullopt);

  friend bool operator==(const QueueItem&, const QueueItem&) = default;
  std::size_t hashValue() const {
    return hashFields(itemId, media, autoplay, startTime, preloadTime, activeTrackIds, customData);
  }

  JSONValue toJSON() const;
  static QueueItem fromJSON(const JSONValue& json);
};

}  // namespace corvane
