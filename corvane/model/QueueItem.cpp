/*
 * Builds queue items for sending and converts them to and from JSON. Every field is optional, so
 * an empty object decodes to an item with nothing set. Both directions use the same seven keys and
 * must change together.
 */
#include "corvane/model/QueueItem.hpp"

namespace corvane {

QueueItem QueueItem::make(MediaInformation media, bool autoplay, std::optional<double> startTime,
                          std::optional<double> preloadTime, std::optional<std::vector<std::int64_t>> activeTrackIds,
                          std::optional<JSONValue> customData) {
  // The item id is left empty here, so toJSON writes no "itemId" key for an item built this way.
  QueueItem item;
  item.media = std::move(media);
  item.autoplay = autoplay;
  item.startTime = startTime;
  item.preloadTime = preloadTime;
  item.activeTrackIds = std::move(activeTrackIds);
  item.customData = std::move(customData);
  return item;
}

JSONValue QueueItem::toJSON() const {
  return JSONObjectBuilder()
      .put("itemId", itemId)
      .put("media", media)
      .put("autoplay", autoplay)
      .put("startTime", startTime)
      .put("preloadTime", preloadTime)
      .put("activeTrackIds", activeTrackIds)
      .put("customData", customData)
      .build();
}

QueueItem QueueItem::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  QueueItem item;
  item.itemId = optionalField<std::int64_t>(object, "itemId");
  // An absent media is fine, but one that is present and fails its own decoding, such as
  // {"contentId":1}, fails the whole item.
  item.media = optionalField<MediaInformation>(object, "media");
  item.autoplay = optionalField<bool>(object, "autoplay");
  item.startTime = optionalField<double>(object, "startTime");
  item.preloadTime = optionalField<double>(object, "preloadTime");
  item.activeTrackIds = optionalField<std::vector<std::int64_t>>(object, "activeTrackIds");
  item.customData = optionalField<JSONValue>(object, "customData");
  return item;
}

}  // namespace corvane
