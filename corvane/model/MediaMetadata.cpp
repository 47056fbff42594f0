/*
 * Builds descriptions of media items and converts them to and from JSON. One flat struct serves
 * all kinds: each factory sets the kind and the fields that suit it and leaves the others absent.
 * Reading and writing handle the full set of fields whatever the kind, so a field that does not
 * belong to the kind is still carried through.
 */
#include "corvane/model/MediaMetadata.hpp"

namespace corvane {

// The range check must come before the cast, because a cast alone would yield a Kind that matches
// no enumerator. 5 gives audiobookChapter, while 6 and -1 give nullopt. The upper bound has to
// move when a kind is added at the end of the enumeration.
std::optional<MediaMetadata::Kind> MediaMetadata::kindFromRawValue(std::int64_t rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Kind>(rawValue);
}

// The title is required as an argument here and in the other factories, although the field itself
// is optional.
MediaMetadata MediaMetadata::generic(std::string title, std::optional<std::string> subtitle,
                                     std::optional<std::vector<CastImage>> images) {
  MediaMetadata metadata;
  metadata.kind = Kind::generic;
  metadata.title = std::move(title);
  metadata.subtitle = std::move(subtitle);
  metadata.images = std::move(images);
  return metadata;
}

MediaMetadata MediaMetadata::movie(std::string title, std::optional<std::string> subtitle,
                                   std::optional<std::string> studio, std::optional<std::string> releaseDate,
                                   std::optional<std::vector<CastImage>> images) {
  MediaMetadata metadata;
  metadata.kind = Kind::movie;
  metadata.title = std::move(title);
  metadata.subtitle = std::move(subtitle);
  metadata.studio = std::move(studio);
  metadata.releaseDate = std::move(releaseDate);
  metadata.images = std::move(images);
  return metadata;
}

// The kind is tvShow even though the item is one episode: title names the episode and seriesTitle
// the show.
MediaMetadata MediaMetadata::tvEpisode(std::string title, std::optional<std::string> seriesTitle,
                                       std::optional<std::int64_t> season, std::optional<std::int64_t> episode,
                                       std::optional<std::string> originalAirDate,
                                       std::optional<std::vector<CastImage>> images) {
  MediaMetadata metadata;
  metadata.kind = Kind::tvShow;
  metadata.title = std::move(title);
  metadata.seriesTitle = std::move(seriesTitle);
  metadata.season = season;
  metadata.episode = episode;
  metadata.originalAirDate = std::move(originalAirDate);
  metadata.images = std::move(images);
  return metadata;
}

// composer has no parameter here, so a caller who wants it sets the field on the returned value.
MediaMetadata MediaMetadata::musicTrack(std::string title, std::optional<std::string> artist,
                                        std::optional<std::string> albumName, std::optional<std::string> albumArtist,
                                        std::optional<std::int64_t> trackNumber,
                                        std::optional<std::int64_t> discNumber,
                                        std::optional<std::vector<CastImage>> images) {
  MediaMetadata metadata;
  metadata.kind = Kind::musicTrack;
  metadata.title = std::move(title);
  metadata.artist = std::move(artist);
  metadata.albumName = std::move(albumName);
  metadata.albumArtist = std::move(albumArtist);
  metadata.trackNumber = trackNumber;
  metadata.discNumber = discNumber;
  metadata.images = std::move(images);
  return metadata;
}

// The kind goes out as its number, for example 3 for a music track, under the key "metadataType".
JSONValue MediaMetadata::toJSON() const {
  return JSONObjectBuilder()
      .put("metadataType", static_cast<std::int64_t>(kind))
      .put("title", title)
      .put("subtitle", subtitle)
      .put("images", images)
      .put("releaseDate", releaseDate)
      .put("studio", studio)
      .put("seriesTitle", seriesTitle)
      .put("season", season)
      .put("episode", episode)
      .put("originalAirDate", originalAirDate)
      .put("albumName", albumName)
      .put("albumArtist", albumArtist)
      .put("artist", artist)
      .put("composer", composer)
      .put("trackNumber", trackNumber)
      .put("discNumber", discNumber)
      .put("creationDateTime", creationDateTime)
      .put("location", location)
      .put("latitude", latitude)
      .put("longitude", longitude)
      .build();
}

MediaMetadata MediaMetadata::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  MediaMetadata metadata;
  // A missing or non-integer type leaves the default, generic. An integer outside the table also
  // ends as generic: 9 gives nullopt, then Kind::generic, and toJSON() later writes 0. The number
  // received is therefore not preserved, unlike an unknown string in the open enumerations.
  if (const auto number = lenientField<std::int64_t>(object, "metadataType")) {
    metadata.kind = kindFromRawValue(*number).value_or(Kind::generic);
  }
  metadata.title = lenientField<std::string>(object, "title");
  metadata.subtitle = lenientField<std::string>(object, "subtitle");
  // CastImage is strict by itself; reading the key leniently keeps a failure in the images from
  // failing the metadata around them.
  metadata.images = lenientField<std::vector<CastImage>>(object, "images");
  metadata.releaseDate = lenientField<std::string>(object, "releaseDate");
  metadata.studio = lenientField<std::string>(object, "studio");
  metadata.seriesTitle = lenientField<std::string>(object, "seriesTitle");
  metadata.season = lenientField<std::int64_t>(object, "season");
  metadata.episode = lenientField<std::int64_t>(object, "episode");
  metadata.originalAirDate = lenientField<std::string>(object, "originalAirDate");
  metadata.albumName = lenientField<std::string>(object, "albumName");
  metadata.albumArtist = lenientField<std::string>(object, "albumArtist");
  metadata.artist = lenientField<std::string>(object, "artist");
  metadata.composer = lenientField<std::string>(object, "composer");
  metadata.trackNumber = lenientField<std::int64_t>(object, "trackNumber");
  metadata.discNumber = lenientField<std::int64_t>(object, "discNumber");
  metadata.creationDateTime = lenientField<std::string>(object, "creationDateTime");
  metadata.location = lenientField<std::string>(object, "location");
  metadata.latitude = lenientField<double>(object, "latitude");
  metadata.longitude = lenientField<double>(object, "longitude");
  return metadata;
}

}  // namespace corvane
