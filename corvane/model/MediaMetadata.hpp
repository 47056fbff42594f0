/*
 * Describes a media item with a kind and a flat set of optional fields, an absent field meaning
 * that nothing is known. Values come from the factories, from fromJSON() or from setting fields
 * directly. Nothing ties the fields to the kind, so code that reads a field has to check that it
 * is present rather than rely on the kind.
 */
#pragma once

#include "corvane/model/CastImage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What a media item is. Lenient: a key of the wrong type reads as absent, an
// unknown kind as generic; only a value that is not an object fails.
struct MediaMetadata {
  // Written on its own, a kind is its wire number.
  enum class Kind : std::int64_t { generic = 0, movie = 1, tvShow = 2, musicTrack = 3, photo = 4, audiobookChapter = 5 };
  // Returns nullopt for a number outside 0 to 5 and leaves the fallback to the caller; fromJSON()
  // chooses generic.
  static std::optional<Kind> kindFromRawValue(std::int64_t rawValue);

  Kind kind = Kind::generic;  // JSON key "metadataType"
  std::optional<std::string> title;
  std::optional<std::string> subtitle;
  std::optional<std::vector<CastImage>> images;
  std::optional<std::string> releaseDate;
  std::optional<std::string> studio;
  std::optional<std::string> seriesTitle;
  std::optional<std::int64_t> season;
  std::optional<std::int64_t> episode;
  std::optional<std::string> originalAirDate;
  std::optional<std::string> albumName;
  std::optional<std::string> albumArtist;
  std::optional<std::string> artist;
  std::optional<std::string> composer;
  std::optional<std::int64_t> trackNumber;
  std::optional<std::int64_t> discNumber;
  // No factory sets this field, the location, the coordinates or composer; they are filled by
  // fromJSON() or by hand.
  std::optional<std::string> creationDateTime;
  std::optional<std::string> location;
  std::optional<double> latitude;
  std::optional<double> longitude;

  // Optional arguments are positional, so reaching a later one means passing std::nullopt for
  // those before it, as with images after an unknown subtitle. The photo and audiobookChapter
  // kinds have no factory.
  static MediaMetadata generic(std::string title, std::optional<std::string> subtitle = std::nullopt,
                               std::optional<std::vector<CastImage>> images = std::nullopt);
  static MediaMetadata movie(std::string title, std::optional<std::string> subtitle = std::nullopt,
                             std::optional<std::string> studio = std::nullopt,
                             std::optional<std::string> releaseDate = std::nullopt,
                             std::optional<std::vector<CastImage>> images = std::nullopt);
  static MediaMetadata tvEpisode(std::string title, std::optional<std::string> seriesTitle = std::nullopt,
                                 std::optional<std::int64_t> season = std::nullopt,
                                 std::optional<std::int64_t> episode = std::nullopt,
                                 std::optional<std::string> originalAirDate = std::nullopt,
                                 std::optional<std::vector<CastImage>> images = std::nullopt);
  static MediaMetadata musicTrack(std::string title, std::optional<std::string> artist = std::nullopt,
                                  std::optional<std::string> albumName = std::nullopt,
                                  std::optional<std::string> albumArtist = std::nullopt,
                                  std::optional<std::int64_t> trackNumber = std::nullopt,
                                  std::optional<std::int64_t> discNumber = std::nullopt,
                                  std::optional<std::vector<CastImage>> images = std::nullopt);

  friend bool operator==(const MediaMetadata&, const MediaMetadata&) = default;
  // Equality is defaulted and picks up a new field by itself, but this list does not. A new field
  // should be added here and in both toJSON() and fromJSON(), or it is lost on a round trip.
  std::size_t hashValue() const {
    return hashFields(static_cast<std::int64_t>(kind), title, subtitle, images, releaseDate, studio, seriesTitle,
                      season, episode, originalAirDate, albumName, albumArtist, artist, composer, trackNumber,
                      discNumber, creationDateTime, location, latitude, longitude);
  }

  JSONValue toJSON() const;
  static MediaMetadata fromJSON(const JSONValue& json);
};

}  // namespace corvane
