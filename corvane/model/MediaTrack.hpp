/*
 * Describes a media track together with the texts that its type and subtype may carry in JSON. The
 * two traits structs feed OpenStringEnum, which keeps a text outside their tables instead of
 * refusing it. A track is a plain value: it is filled by webVTTSubtitles or fromJSON, compared
 * field by field, and written by toJSON.
 */
#pragma once

#include "corvane/wire/JSONCoding.hpp"
#include "corvane/wire/OpenStringEnum.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The texts stand in the order of Case, so audio, which is 1, has "AUDIO" at index 1. Keep the two
// lists in step.
struct MediaTrackTypeTraits {
  enum Case { text, audio, video };
  static constexpr std::array<std::string_view, 3> rawValues{"TEXT", "AUDIO", "VIDEO"};
};

struct MediaTrackTextSubtypeTraits {
  enum Case { subtitles, captions, descriptions, chapters, metadata };
  static constexpr std::array<std::string_view, 5> rawValues{"SUBTITLES", "CAPTIONS", "DESCRIPTIONS", "CHAPTERS",
                                                             "METADATA"};
};

// One text, audio or video track of a media item. Strict: one bad key fails the track.
struct MediaTrack {
  using TrackType = OpenStringEnum<MediaTrackTypeTraits>;
  using TextSubtype = OpenStringEnum<MediaTrackTextSubtypeTraits>;

  std::int64_t trackId = 0;
  TrackType type = TrackType::text;
  std::optional<std::string> trackContentId;
  std::optional<std::string> trackContentType;
  std::optional<TextSubtype> subtype;
  std::optional<std::string> name;
  std::optional<std::string> language;
  std::optional<JSONValue> customData;

  // A side-loaded WebVTT subtitle track.
  static MediaTrack webVTTSubtitles(std::int64_t id, const std::string& url,
                                    std::optional<std::string> name = std::nullopt,
                                    std::optional<std::string> language = std::nullopt);

  // Equality looks at more than this number: two tracks can share an id and still be unequal
  // because their names differ.
  std::int64_t id() const { return trackId; }

  friend bool operator==(const MediaTrack&, const MediaTrack&) = default;
  std::size_t hashValue() const {
    // Hashes the same fields that the defaulted equality compares, so equal tracks hash alike.
    return hashFields(trackId, type, trackContentId, trackContentType, subtype, name, language, customData);
  }

  JSONValue toJSON() const;
  static MediaTrack fromJSON(const JSONValue& json);
};

}  // namespace corvane
