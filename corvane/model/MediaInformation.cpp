/*
 * Builds media items from a URL and converts them to and from JSON. Reading treats keys in two
 * ways: the id, stream type and content type fall back to defaults when missing but fail on a
 * wrong type, while the rest are read leniently and become absent when bad.
 */
#include "corvane/model/MediaInformation.hpp"

#include "corvane/model/URLText.hpp"

namespace corvane {

// The URL is taken by reference because it is copied into two fields. It is not checked here; text
// that isAcceptableURLText() refuses would lose its contentURL once written and read back.
MediaInformation MediaInformation::fromURL(const std::string& url, std::string contentType, StreamType streamType,
                                           std::optional<MediaMetadata> metadata, std::optional<double> duration,
                                           std::optional<std::vector<MediaTrack>> tracks) {
  MediaInformation media;
  media.contentId = url;
  media.contentURL = url;
  media.streamType = std::move(streamType);
  media.contentType = std::move(contentType);
  media.metadata = std::move(metadata);
  media.duration = duration;
  media.tracks = std::move(tracks);
  return media;
}

JSONValue MediaInformation::toJSON() const {
  return JSONObjectBuilder()
      .put("contentId", contentId)
      .put("contentUrl", contentURL)
      .put("streamType", streamType)
      .put("contentType", contentType)
      .put("metadata", metadata)
      .put("duration", duration)
      .put("tracks", tracks)
      .put("textTrackStyle", textTrackStyle)
      .put("hlsSegmentFormat", hlsSegmentFormat)
      .put("hlsVideoSegmentFormat", hlsVideoSegmentFormat)
      .put("entity", entity)
      .put("customData", customData)
      .build();
}

MediaInformation MediaInformation::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  MediaInformation media;
  media.contentId = optionalField<std::string>(object, "contentId").value_or("");
  media.contentURL = lenientField<std::string>(object, "contentUrl");
  // A string that is no acceptable URL only clears this field, unlike in CastImage, where it fails
  // the record. contentId keeps its value, so the item can still be identified.
  if (media.contentURL && !isAcceptableURLText(*media.contentURL)) media.contentURL.reset();
  // The default covers a missing key only. An unknown string is kept, since StreamType is open.
  media.streamType = optionalField<StreamType>(object, "streamType").value_or(StreamType::buffered);
  media.contentType = optionalField<std::string>(object, "contentType").value_or("");
  media.metadata = lenientField<MediaMetadata>(object, "metadata");
  media.duration = lenientField<double>(object, "duration");
  media.tracks = lenientField<std::vector<MediaTrack>>(object, "tracks");
  media.textTrackStyle = lenientField<TextTrackStyle>(object, "textTrackStyle");
  media.hlsSegmentFormat = lenientField<HLSSegmentFormat>(object, "hlsSegmentFormat");
  media.hlsVideoSegmentFormat = lenientField<HLSVideoSegmentFormat>(object, "hlsVideoSegmentFormat");
  media.entity = lenientField<std::string>(object, "entity");
  media.customData = lenientField<JSONValue>(object, "customData");
  return media;
}

}  // namespace corvane
