/*
 * Builds WebVTT subtitle tracks and moves tracks to and from JSON. toJSON and fromJSON name the
 * same eight keys, so a field added to one has to be added to the other or it is lost on a round
 * trip. Reading starts from a default track and throws as soon as a field fails, so no half-filled
 * track is returned.
 */
#include "corvane/model/MediaTrack.hpp"

namespace corvane {

MediaTrack MediaTrack::webVTTSubtitles(std::int64_t id, const std::string& url, std::optional<std::string> name,
                                       std::optional<std::string> language) {
  MediaTrack track;
  track.trackId = id;
  track.type = TrackType::text;
  track.trackContentId = url;
  track.trackContentType = "text/vtt";
  track.subtype = TextSubtype::subtitles;
  track.name = std::move(name);
  track.language = std::move(language);
  return track;
}

JSONValue MediaTrack::toJSON() const {
  // An empty optional leaves its key out, but a customData that holds a JSON null is written as
  // null.
  return JSONObjectBuilder()
      .put("trackId", trackId)
      .put("type", type)
      .put("trackContentId", trackContentId)
      .put("trackContentType", trackContentType)
      .put("subtype", subtype)
      .put("name", name)
      .put("language", language)
      .put("customData", customData)
      .build();
}

MediaTrack MediaTrack::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  MediaTrack track;
  // The id and the type must be present, or the read throws; the fields after them stay empty when
  // their key is missing.
  track.trackId = requiredField<std::int64_t>(object, "trackId");
  track.type = requiredField<TrackType>(object, "type");
  track.trackContentId = optionalField<std::string>(object, "trackContentId");
  track.trackContentType = optionalField<std::string>(object, "trackContentType");
  track.subtype = optionalField<TextSubtype>(object, "subtype");
  track.name = optionalField<std::string>(object, "name");
  track.language = optionalField<std::string>(object, "language");
  track.customData = optionalField<JSONValue>(object, "customData");
  return track;
}

}  // namespace corvane
