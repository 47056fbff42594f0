#pragma once

#include "corvane/model/MediaEnumerations.hpp"
#include "corvane/model/MediaMetadata.hpp"
#include "corvane/model/MediaTrack.hpp"
#include "corvane/model/TextTrackStyle.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One media item. Forgiving when read: only a non-string "contentId", "streamType"
// or "contentType" fails it; any other bad key leaves its field absent.
struct MediaInformation {
  std::string contentId;
  std::optional<std::string> contentURL;  // JSON key "contentUrl"
  StreamType streamType = StreamType::buffered;
  std::string contentType;
  std::optional<MediaMetadata> metadata;
  std::optional<double> duration;  // seconds
  std::optional<std::vector<MediaTrack>> tracks;
  std::optional<TextTrackStyle> textTrackStyle;
  std::optional<HLSSegmentFormat> hlsSegmentFormat;
  std::optional<HLSVideoSegmentFormat> hlsVideoSegmentFormat;
  std::optional<std::string> entity;
  std::optional<JSONValue> customData;

  // An item played from a URL: the URL is both its content id and its content URL.
  static MediaInformation fromURL(const std::string& url, std::string contentType,
                                  StreamType streamType = StreamType::buffered,
                                  std::optional<MediaMetadata> metadata = std::nullopt,
                                  std::optional<double> duration = std::nullopt,
                                  std::optional<std::vector<MediaTrack>> tracks = std::nullopt);

  friend bool operator==(const MediaInformation&, const MediaInformation&) = default;
  std::size_t hashValue() const {
    return hashFields(contentId, contentURL, streamType, contentType, metadata, duration, tracks, textTrackStyle,
                      hlsSegmentFormat, hlsVideoSegmentFormat, entity, customData);
  }

  JSONValue toJSON() const;
  static MediaInformation fromJSON(const JSONValue& json);
};

}  // namespace corvane
