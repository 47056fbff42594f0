/*
 * Checks how the media records decode, encode, compare and hash. Short JSON texts are decoded and
 * then compared field by field, or written again and matched against an exact text. In those
 * expected texts the keys are in alphabetical order, whatever the order of the put calls in
 * toJSON. Much of the work is to pin down which records throw on a bad field and which drop the
 * field and carry on.
 */
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/tests/Fixtures.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

// Encodes first and then writes, so an expected text covers both the choice of keys and the final
// formatting.
template <class T>
std::string written(const T& value) {
  return JSONWriter::write(encodeJSON(value));
}

// The message holds a list of statuses and the first is taken, so the fixture must keep at least
// one. Each call parses afresh, which lets a test compare two independent decodes.
MediaStatus fixtureStatus() {
  const JSONValue message = JSONReader::read(fixtures::mediaStatusMessage);
  return decodeJSON<MediaStatus>(message["status"]->arrayValue()->front());
}

TEST(MediaEnumerations, OpenEnumerationsKeepUnknownTexts) {
  EXPECT_EQ(decodeJSON<PlayerState>("PLAYING").knownCase(), PlayerState::playing);
  // Matching is case-sensitive. "playing" is not the known case, yet it is kept and written back
  // exactly as it came, and so is an empty text.
  EXPECT_NE(decodeJSON<PlayerState>("playing"), PlayerState::playing);
  EXPECT_EQ(written(decodeJSON<PlayerState>("playing")), R"("playing")");
  EXPECT_EQ(written(decodeJSON<PlayerState>("")), R"("")");
  // The case name and the wire text need not resemble each other: unspecified travels as "NONE".
  EXPECT_EQ(decodeJSON<StreamType>("NONE"), StreamType::unspecified);
  EXPECT_EQ(written(StreamType(StreamType::unspecified)), R"("NONE")");
  // These texts are lower case and one has a hyphen, so "TS_AAC" and "eac3" below are unknown.
  EXPECT_EQ(decodeJSON<HLSSegmentFormat>("ts_aac"), HLSSegmentFormat::tsAAC);
  EXPECT_EQ(decodeJSON<HLSSegmentFormat>("e-ac3"), HLSSegmentFormat::eac3);
  EXPECT_TRUE(decodeJSON<HLSSegmentFormat>("TS_AAC").isUnknown());
  EXPECT_TRUE(decodeJSON<HLSSegmentFormat>("eac3").isUnknown());
  // A value made through unknown() from a listed text equals the known case and hashes the same,
  // so the two forms cannot become separate keys in a hash table.
  EXPECT_EQ(PlayerState::unknown("IDLE"), PlayerState::idle);
  EXPECT_EQ(PlayerState::unknown("IDLE").hashValue(), PlayerState(PlayerState::idle).hashValue());
  // Open covers texts only; a number still throws.
  EXPECT_THROW(decodeJSON<PlayerState>(3), JSONDecodingError);
  EXPECT_EQ(RepeatMode::knownCases().back().rawValue(), "REPEAT_ALL_AND_SHUFFLE");
}

TEST(SupportedMediaCommands, FlagsSurviveAsBareIntegers) {
  // 15 is 1 + 2 + 4 + 8, the first four flags, so the next one, 16, is missing.
  const auto commands = decodeJSON<SupportedMediaCommands>(15);
  EXPECT_TRUE(commands.contains(SupportedMediaCommands::pause | SupportedMediaCommands::seek |
                                SupportedMediaCommands::streamVolume | SupportedMediaCommands::streamMute));
  EXPECT_FALSE(commands.contains(SupportedMediaCommands::skipForward));
  // 16384 is the bit just above playbackRate, 8192. The mask 16383 is the sum of all the named
  // flags, so being disjoint from it shows that no named flag is set.
  const auto unnamed = decodeJSON<SupportedMediaCommands>(16384);
  EXPECT_TRUE(unnamed.isDisjoint({{16383}}));
  EXPECT_EQ(written(unnamed), "16384");
  EXPECT_TRUE(SupportedMediaCommands{}.isEmpty());
  SupportedMediaCommands some{{SupportedMediaCommands::pause | SupportedMediaCommands::seek}};
  EXPECT_TRUE(some.isSubset(commands));
  EXPECT_TRUE(commands.isSuperset(some));
  // Taking 1 and 2 out of 15 leaves 12. The sets in the next line share no bits, so their
  // symmetric difference is the sum, 15 + 16384 = 16399.
  EXPECT_EQ(commands.subtracting(some).rawValue, 12);
  EXPECT_EQ(commands.symmetricDifference(unnamed).rawValue, 16399);
  EXPECT_EQ(some.intersection(unnamed), SupportedMediaCommands{});
  EXPECT_EQ(some.unionWith(unnamed).rawValue, 16387);
  // A numeral inside a string and a fraction both throw; neither is converted to an integer.
  EXPECT_THROW(decodeJSON<SupportedMediaCommands>("15"), JSONDecodingError);
  EXPECT_THROW(decodeJSON<SupportedMediaCommands>(1.5), JSONDecodingError);
}

TEST(MediaMetadata, WritesKindAlwaysAndOnlyPresentFields) {
  EXPECT_EQ(written(MediaMetadata::musicTrack("Song")), R"({"metadataType":3,"title":"Song"})");
  EXPECT_EQ(written(MediaMetadata::musicTrack("Song", "Artist", "Album")),
            R"({"albumName":"Album","artist":"Artist","metadataType":3,"title":"Song"})");
  EXPECT_EQ(written(MediaMetadata::generic("T")), R"({"metadataType":0,"title":"T"})");
  // An album name on a TV episode survives the round trip, so fields are not filtered by kind.
  auto tv = MediaMetadata::tvEpisode("E", "S", 2, 5);
  tv.albumName = "Soundtrack";
  EXPECT_EQ(decodeJSON<MediaMetadata>(encodeJSON(tv)), tv);
  // A present but empty list is written as [] and reads back as an empty list, which is different
  // from no list.
  MediaMetadata empty;
  empty.images = std::vector<CastImage>{};
  EXPECT_EQ(written(empty), R"({"images":[],"metadataType":0})");
  EXPECT_EQ(decodeJSONText<MediaMetadata>(R"({"images":[]})").images, std::vector<CastImage>{});
  MediaMetadata located;
  // JSON has no form for NaN, so encoding throws instead of writing a number.
  located.latitude = std::nan("");
  EXPECT_THROW(encodeJSON(located), JSONEncodingError);
}

TEST(MediaMetadata, ReadsLenientlyKeyByKey) {
  EXPECT_EQ(decodeJSONText<MediaMetadata>("{}"), MediaMetadata{});
  // Leniency applies to the keys inside an object; a value that is not an object at all still
  // throws.
  EXPECT_THROW(decodeJSONText<MediaMetadata>("[]"), JSONDecodingError);
  EXPECT_THROW(decodeJSONText<MediaMetadata>(R"("x")"), JSONDecodingError);
  // An unlisted number, a negative one, a fraction, null and a quoted 3 each fall back to generic
  // instead of failing the record.
  for (const char* kind : {"9", "-1", "3.5", "null", R"("3")"}) {
    EXPECT_EQ(decodeJSONText<MediaMetadata>(std::string(R"({"metadataType":)") + kind + "}").kind,
              MediaMetadata::Kind::generic)
        << kind;
  }
  EXPECT_EQ(decodeJSONText<MediaMetadata>(R"({"metadataType":4})").kind, MediaMetadata::Kind::photo);
  // The numeric title and the quoted season are dropped while the artist stays. The second image
  // has no url, and that one bad entry drops the whole list, the good image included.
  const auto mixed = decodeJSONText<MediaMetadata>(
      R"({"metadataType":3,"title":5,"artist":"A","season":"2",
          "images":[{"url":"http://h/a.jpg"},{"width":3}]})");
  EXPECT_EQ(mixed.kind, MediaMetadata::Kind::musicTrack);
  EXPECT_FALSE(mixed.title);
  EXPECT_EQ(mixed.artist, "A");
  EXPECT_FALSE(mixed.season);
  EXPECT_FALSE(mixed.images);
  MediaMetadata withLatitude, without;
  withLatitude.latitude = 1.0;
  EXPECT_NE(withLatitude, without);
}

TEST(CastImage, ReadsStrictly) {
  // A null width counts as absent, unlike the quoted "3" below, which throws.
  EXPECT_FALSE(decodeJSONText<CastImage>(R"({"url":"http://h/a.jpg","width":null})").width);
  // The url must be a non-empty string and the sizes whole numbers; each text breaks one of these
  // rules.
  for (const char* text : {R"({"url":"http://h/a.jpg","width":"3"})", R"({"width":3})", R"({"url":""})",
                           R"({"url":5})", R"({"url":"http://h/a.jpg","height":1.5})"}) {
    EXPECT_THROW(decodeJSONText<CastImage>(text), JSONDecodingError) << text;
  }
}

TEST(MediaTrack, ReadsStrictlyWithOpenEnumerations) {
  const auto subtitles = MediaTrack::webVTTSubtitles(1, "http://h/sub.vtt", "English");
  EXPECT_EQ(written(subtitles),
            R"({"name":"English","subtype":"SUBTITLES","trackContentId":"http://h/sub.vtt",)"
            R"("trackContentType":"text/vtt","trackId":1,"type":"TEXT"})");
  // Strictness concerns JSON types, not the texts of open enumerations: "Text" is not "TEXT" but
  // is kept and written back.
  const auto odd = decodeJSONText<MediaTrack>(R"({"trackId":2,"type":"Text","subtype":"LYRICS"})");
  EXPECT_TRUE(odd.type.isUnknown());
  EXPECT_EQ(written(odd), R"({"subtype":"LYRICS","trackId":2,"type":"Text"})");
  EXPECT_EQ(decodeJSONText<MediaTrack>(R"({"trackId":2,"type":"AUDIO"})").type, MediaTrack::TrackType::audio);
  EXPECT_FALSE(decodeJSONText<MediaTrack>(R"({"trackId":2,"type":"AUDIO","customData":null})").customData);
  // An optional that holds a JSON null is still set, so the key is written. Reading goes the other
  // way: the null in the line above leaves customData empty.
  MediaTrack withNull = odd;
  withNull.customData = JSONValue();
  EXPECT_EQ(written(withNull), R"({"customData":null,"subtype":"LYRICS","trackId":2,"type":"Text"})");
  // The cases are a missing id, a fractional id, a missing type, a numeric type and a numeric
  // name. The last shows that an optional field of the wrong type also fails the track.
  for (const char* text : {R"({"type":"TEXT"})", R"({"trackId":1.5,"type":"TEXT"})", R"({"trackId":1})",
                           R"({"trackId":1,"type":3})", R"({"trackId":1,"type":"TEXT","name":4})"}) {
    EXPECT_THROW(decodeJSONText<MediaTrack>(text), JSONDecodingError) << text;
  }
  MediaTrack renamed = subtitles;
  renamed.name = "Other";
  EXPECT_NE(renamed, subtitles);
  EXPECT_EQ(renamed.id(), subtitles.id());
}

TEST(TextTrackStyle, ReadsStrictlyWithClosedEnumerations) {
  // fontScale is given as the integer 1 and reads as the double 1.0.
  const auto style = decodeJSONText<TextTrackStyle>(R"({"edgeType":"DROP_SHADOW","fontStyle":"BOLD","fontScale":1})");
  EXPECT_EQ(style.edgeType, TextTrackStyle::EdgeType::dropShadow);
  EXPECT_EQ(style.fontStyle, TextTrackStyle::FontStyle::bold);
  EXPECT_EQ(style.fontScale, 1.0);
  EXPECT_EQ(written(decodeJSONText<TextTrackStyle>("{}")), "{}");
  // Wrong letter case and an unlisted text fail here, where a track would have kept them as
  // unknown.
  for (const char* text : {R"({"edgeType":"drop_shadow"})", R"({"fontStyle":"LIGHT"})",
                           R"({"windowRoundedCornerRadius":4.5})", R"({"foregroundColor":1})"}) {
    EXPECT_THROW(decodeJSONText<TextTrackStyle>(text), JSONDecodingError) << text;
  }
  TextTrackStyle scaled;
  scaled.fontScale = INFINITY;
  EXPECT_THROW(encodeJSON(scaled), JSONEncodingError);
}

TEST(MediaInformation, OnlyThreeKeysCanFailIt) {
  // The content id, content type and stream type have defaults and are written even when the input
  // had none of them.
  const auto empty = decodeJSONText<MediaInformation>("{}");
  EXPECT_EQ(empty.contentId, "");
  EXPECT_EQ(empty.contentType, "");
  EXPECT_EQ(empty.streamType, StreamType::buffered);
  EXPECT_EQ(written(empty), R"({"contentId":"","contentType":"","streamType":"BUFFERED"})");
  // A wrong type under one of the three keys throws, and so does an input that is not an object.
  for (const char* text : {R"({"contentId":42})", R"({"streamType":1})", R"({"contentType":false})", "[]"}) {
    EXPECT_THROW(decodeJSONText<MediaInformation>(text), JSONDecodingError) << text;
  }
  // Null is treated as a missing key, so the default empty text remains.
  EXPECT_EQ(decodeJSONText<MediaInformation>(R"({"contentId":null})").contentId, "");
  EXPECT_EQ(decodeJSONText<MediaInformation>(R"({"streamType":"LIVE"})").streamType, StreamType::live);
  const auto lower = decodeJSONText<MediaInformation>(R"({"streamType":"live"})");
  EXPECT_TRUE(lower.streamType.isUnknown());
  EXPECT_EQ(written(lower.streamType), R"("live")");
  // Each bad field is dropped by itself and entity is still read after them. The second track has
  // no trackId, so the valid first track is lost with it.
  const auto forgiving = decodeJSONText<MediaInformation>(
      R"({"contentId":"x","contentUrl":5,"duration":"12","tracks":[{"trackId":1,"type":"TEXT"},{"type":"TEXT"}],
          "metadata":[],"hlsSegmentFormat":3,"textTrackStyle":{"edgeType":"x"},"entity":"e"})");
  EXPECT_EQ(forgiving.contentId, "x");
  EXPECT_FALSE(forgiving.contentURL || forgiving.duration || forgiving.tracks || forgiving.metadata ||
               forgiving.hlsSegmentFormat || forgiving.textTrackStyle);
  EXPECT_EQ(forgiving.entity, "e");
  // An empty content URL is dropped and leaves the field unset.
  EXPECT_FALSE(decodeJSONText<MediaInformation>(R"({"contentUrl":""})").contentURL);
  EXPECT_EQ(decodeJSONText<MediaInformation>(R"({"duration":12})").duration, 12.0);
}

TEST(MediaInformation, EncodesTheContentURLUnderItsWireKey) {
  // fromURL puts the address in both contentId and contentUrl. The duration is a double, yet 180
  // is written without a decimal point.
  const auto media = MediaInformation::fromURL("http://h/a.mp3", "audio/mpeg", StreamType::buffered,
                                               MediaMetadata::musicTrack("Song"), 180);
  EXPECT_EQ(media.contentId, "http://h/a.mp3");
  EXPECT_EQ(written(media),
            R"({"contentId":"http://h/a.mp3","contentType":"audio/mpeg","contentUrl":"http://h/a.mp3",)"
            R"("duration":180,"metadata":{"metadataType":3,"title":"Song"},"streamType":"BUFFERED"})");
  // The custom data alone makes the copies unequal; the NaN duration then makes encoding throw.
  auto custom = media;
  custom.customData = JSONValue::object({{"k", 1}});
  EXPECT_NE(custom, media);
  custom.duration = std::nan("");
  EXPECT_THROW(encodeJSON(custom), JSONEncodingError);
}

TEST(QueueItem, StrictItemsAroundAForgivingMedia) {
  // No itemId appears in the expected text, because make leaves it unset.
  const auto item = QueueItem::make(MediaInformation::fromURL("http://h/a.mp3", "audio/mpeg"));
  EXPECT_EQ(written(item), R"({"autoplay":true,"media":{"contentId":"http://h/a.mp3","contentType":"audio/mpeg",)"
                           R"("contentUrl":"http://h/a.mp3","streamType":"BUFFERED"}})");
  EXPECT_THROW(decodeJSONText<QueueItem>(R"({"autoplay":1})"), JSONDecodingError);
  EXPECT_THROW(decodeJSONText<QueueItem>(R"({"activeTrackIds":[1.5]})"), JSONDecodingError);
  // The media forgives many bad fields but not a numeric contentId, and that failure passes
  // through to the item. A missing contentId, in the next check, gives an empty text instead.
  EXPECT_THROW(decodeJSONText<QueueItem>(R"({"media":{"contentId":1}})"), JSONDecodingError);
  EXPECT_EQ(decodeJSONText<QueueItem>(R"({"media":{"contentType":"audio/mpeg"}})").media->contentId, "");
}

TEST(MediaStatus, DecodesAPlayingTrack) {
  const MediaStatus status = fixtureStatus();
  EXPECT_EQ(status.mediaSessionId, 1);
  EXPECT_EQ(status.playerState, PlayerState::playing);
  EXPECT_FALSE(status.isIdle());
  EXPECT_EQ(status.supportedMediaCommands->rawValue, 12303);
  EXPECT_EQ(status.media->metadata->title, "Harbour Lights");
  EXPECT_EQ(status.media->metadata->images->front().width, 600);
  EXPECT_EQ(status.media->tracks->front().type, MediaTrack::TrackType::audio);
  EXPECT_EQ(status.items->front().itemId, 1);
  EXPECT_EQ(status.repeatMode, RepeatMode::off);
  // The list is present and empty, so it must not compare as an absent one.
  EXPECT_EQ(status.activeTrackIds, std::vector<std::int64_t>{});
  EXPECT_FALSE(status.customData);

  // The written text must decode to an equal status. A second decode of the fixture must also
  // match, in value and in hash.
  const std::string text = written(status);
  EXPECT_NE(text.find(R"("contentUrl":"http://192.168.1.10:41980/share/2f1d/track.flac")"), std::string::npos);
  EXPECT_NE(text.find(R"("metadataType":3)"), std::string::npos);
  EXPECT_EQ(decodeJSONText<MediaStatus>(text), status);
  EXPECT_EQ(fixtureStatus(), status);
  EXPECT_EQ(fixtureStatus().hashValue(), status.hashValue());
}

TEST(MediaStatus, FailsOnlyOnSessionIdAndPlayerState) {
  // The session id is the one required key. The player state defaults to IDLE and is written out,
  // and with no current time given there is no estimate.
  const auto minimal = decodeJSONText<MediaStatus>(R"({"mediaSessionId":3})");
  EXPECT_EQ(minimal.mediaSessionId, 3);
  EXPECT_TRUE(minimal.isIdle());
  EXPECT_FALSE(minimal.estimatedTime(1));
  EXPECT_EQ(written(minimal), R"({"mediaSessionId":3,"playerState":"IDLE"})");
  for (const char* text : {"{}", R"({"mediaSessionId":"3"})", R"({"mediaSessionId":3.5})",
                           R"({"mediaSessionId":3,"playerState":2})", "[]"}) {
    EXPECT_THROW(decodeJSONText<MediaStatus>(text), JSONDecodingError) << text;
  }
  // One item has a string for autoplay, which fails that item and with it the whole list.
  // currentItemId is still kept, although no items remain to look it up in.
  const auto lenient = decodeJSONText<MediaStatus>(R"({"mediaSessionId":3,"playerState":"IDLE","idleReason":"FINISHED",
      "supportedMediaCommands":"all","volume":{"controlType":"loud"},"media":{"contentId":1},"repeatMode":4,
      "items":[{"itemId":1},{"itemId":2,"autoplay":"true"}],"currentItemId":2})");
  EXPECT_EQ(lenient.idleReason->rawValue(), "FINISHED");
  EXPECT_EQ(lenient.playerState.rawValue(), "IDLE");
  EXPECT_FALSE(lenient.supportedMediaCommands || lenient.volume || lenient.media || lenient.repeatMode ||
               lenient.items);
  EXPECT_EQ(lenient.currentItemId, 2);
}

TEST(MediaStatus, EstimatedTimeMovesOnlyWhilePlaying) {
  auto media = [](std::optional<double> duration, StreamType type) {
    MediaInformation info;
    info.duration = duration;
    info.streamType = std::move(type);
    return info;
  };
  using PS = PlayerState;
  // Each row gives a status, the elapsed seconds and the expected time. The estimate is time plus
  // elapsed times rate: 10 + 1.5 * 2 = 13, with a missing rate counted as 1. Results below 0
  // become 0, as does a NaN. A duration of 12 caps 15 to 12, except for a live stream or when the
  // duration is 0 or missing. unknown("LIVE") counts as live, but "live" does not, so that row is
  // capped. When paused, the elapsed time is ignored.
  const struct {
    MediaStatus status;
    double elapsed;
    std::optional<double> expected;
  } cases[] = {
      {MediaStatus::make(1, PS::playing, 10, 2), 1.5, 13},
      {MediaStatus::make(1, PS::playing, 10), 1.5, 11.5},
      {MediaStatus::make(1, PS::paused, 10), 100, 10},
      {MediaStatus::make(1, PS::playing, 10, 1), -20, 0},
      {MediaStatus::make(1, PS::playing, 10, 1, media(12, StreamType::buffered)), 5, 12},
      {MediaStatus::make(1, PS::playing, 10, 1, media(12, StreamType::live)), 5, 15},
      {MediaStatus::make(1, PS::playing, 10, 1, media(12, StreamType::unknown("LIVE"))), 5, 15},
      {MediaStatus::make(1, PS::playing, 10, 1, media(12, StreamType::unknown("live"))), 5, 12},
      {MediaStatus::make(1, PS::playing, 10, 1, media(0, StreamType::buffered)), 5, 15},
      {MediaStatus::make(1, PS::playing, 10, 1, media(std::nullopt, StreamType::buffered)), 5, 15},
      {MediaStatus::make(1, PS::playing, 10, 0), 5, 10},
      {MediaStatus::make(1, PS::playing, 10, -1), 4, 6},
      {MediaStatus::make(1, PS::playing, 10, -1), 40, 0},
      {MediaStatus::make(1, PS::playing, 10, 1), NAN, 0},
      {MediaStatus::make(1, PS::unknown("PLAYING"), 10), 1, 11},
  };
  // Exact comparison of doubles works because the expected values are whole numbers or halves,
  // which binary floating point holds exactly.
  for (const auto& c : cases) EXPECT_EQ(c.status.estimatedTime(c.elapsed), c.expected);
}

TEST(MediaStatus, EqualityNoticesEveryField) {
  const MediaStatus base = fixtureStatus();
  MediaStatus moved = base;
  moved.currentTime = 64.0;
  MediaStatus custom = base;
  custom.customData = JSONValue::object({{"x", 1}});
  // The two lists hold the same ids in a different order, and the last check requires that order
  // to count.
  MediaStatus reordered = base;
  reordered.activeTrackIds = std::vector<std::int64_t>{2, 1};
  MediaStatus ordered = base;
  ordered.activeTrackIds = std::vector<std::int64_t>{1, 2};
  for (const auto* other : {&moved, &custom, &reordered}) EXPECT_NE(*other, base);
  EXPECT_NE(reordered, ordered);
}

}  // namespace
}  // namespace corvane
