// Remote control of the account's Spotify devices: each command's request,
// the device rules, the checks made before anything is sent, and the
// program's own playback page as one of the devices.
#include <gtest/gtest.h>

#include "tests/support/FakePlaybackPage.hpp"
#include "tests/support/SignedInBench.hpp"

namespace quillmere::spotify {
namespace {

using nlohmann::json;
using testing::FakePlaybackPage;
using testing::FakeReply;
using testing::failureReply;

const std::string songA(22, 'a');
const std::string songB = "0123456789abcdefABCDEF";
const std::string album = "1AlbumAlbumAlbumAlbum1";

class PlaybackControl : public testing::SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    for (const char* method : {"PUT", "POST"}) {
      for (const char* path : {"play", "pause", "next", "previous", "seek", "volume", "shuffle", "repeat", "queue"}) {
        bench.fake.answerAlways(method, std::string("/v1/me/player/") + path, FakeReply::empty(204));
      }
    }
  }
  // The message's reply, and the one request it sent (its method, target and body).
  struct Sent {
    json reply;
    std::string method;
    std::string target;
    std::string body;
  };
  Sent send(const json& message) {
    const auto before = bench.fake.requests();
    Sent sent{bench.value(message), "", "", ""};
    const auto after = bench.fake.requests();
    for (std::size_t i = before.size(); i < after.size(); ++i) {
      if (!after[i].path.starts_with("/v1/")) continue;
      sent.method = after[i].method;
      sent.target = after[i].target;
      sent.body = after[i].body;
    }
    return sent;
  }
};

TEST_F(PlaybackControl, EachCommandSendsItsMethodPathQueryAndBody) {
  struct Case {
    json message;
    std::string method;
    std::string target;
    json body;  // null: none
  };
  const Case cases[] = {
      {{{"action", "play"}, {"device", "phone"}}, "PUT", "/v1/me/player/play?device_id=phone", nullptr},
      {{{"action", "pause"}}, "PUT", "/v1/me/player/pause", nullptr},
      {{{"action", "next"}, {"device", ""}}, "POST", "/v1/me/player/next", nullptr},
      {{{"action", "previous"}, {"device", "phone"}}, "POST", "/v1/me/player/previous?device_id=phone", nullptr},
      {{{"action", "seek"}, {"position", "+5000"}, {"device", "phone"}}, "PUT",
       "/v1/me/player/seek?position_ms=5000&device_id=phone", nullptr},
      {{{"action", "volume"}, {"value", "+50"}, {"device", "phone"}}, "PUT",
       "/v1/me/player/volume?volume_percent=50&device_id=phone", nullptr},
      {{{"action", "volume"}, {"value", "007"}, {"device", "phone"}}, "PUT",
       "/v1/me/player/volume?volume_percent=7&device_id=phone", nullptr},
      {{{"action", "shuffle"}, {"value", "true"}, {"device", "phone"}}, "PUT",
       "/v1/me/player/shuffle?state=true&device_id=phone", nullptr},
      {{{"action", "repeat"}, {"value", "context"}, {"device", "phone"}}, "PUT",
       "/v1/me/player/repeat?state=context&device_id=phone", nullptr},
      {{{"action", "enqueue"}, {"id", songA}, {"device", "phone"}}, "POST",
       "/v1/me/player/queue?device_id=phone&uri=spotify%3Atrack%3A" + songA, nullptr},
      {{{"action", "playSelection"}, {"kind", "album"}, {"context", album}, {"position", "3"}, {"device", "phone"}},
       "PUT", "/v1/me/player/play?device_id=phone",
       {{"context_uri", "spotify:album:" + album}, {"offset", {{"position", 3}}}}},
      {{{"action", "playSelection"}, {"kind", "playlist"}, {"context", album}, {"position", "-1"}}, "PUT",
       "/v1/me/player/play", {{"context_uri", "spotify:playlist:" + album}}},
      {{{"action", "playSelection"}, {"kind", "artist"}, {"context", album}, {"position", "2"}}, "PUT",
       "/v1/me/player/play", {{"context_uri", "spotify:artist:" + album}}},
      {{{"action", "playSelection"}, {"kind", "album"}, {"context", "short"}, {"id", songA}}, "PUT",
       "/v1/me/player/play", {{"uris", {"spotify:track:" + songA}}}},
      {{{"action", "playSelection"}, {"id", songA}, {"sequence", songA + ",," + songB + ","}}, "PUT",
       "/v1/me/player/play", {{"uris", {"spotify:track:" + songA, "spotify:track:" + songB}}}},
  };
  for (const auto& c : cases) {
    const Sent sent = send(c.message);
    EXPECT_EQ(sent.reply, (json{{"value", nullptr}})) << c.message;
    EXPECT_EQ(sent.method, c.method) << c.message;
    EXPECT_EQ(sent.target, c.target) << c.message;
    EXPECT_EQ(sent.body.empty() ? json(nullptr) : json::parse(sent.body), c.body) << c.message;
  }
}

TEST_F(PlaybackControl, ADeviceIdIsOneValueOfItsOwnInEveryCommand) {
  const std::string device = "tv&volume_percent=100#x";
  for (const json& message : {json{{"action", "seek"}, {"position", "10"}, {"device", device}},
                              json{{"action", "volume"}, {"value", "10"}, {"device", device}},
                              json{{"action", "repeat"}, {"value", "off"}, {"device", device}},
                              json{{"action", "enqueue"}, {"id", songA}, {"device", device}}}) {
    const Sent sent = send(message);
    const auto items = platform::Url::make("http://x" + sent.target).queryItems();
    ASSERT_EQ(items.size(), 2u) << sent.target;
    EXPECT_EQ(platform::Url::make("http://x" + sent.target).queryValue("device_id"), device);
    EXPECT_EQ(sent.target.find('&' + std::string("volume_percent=100")), std::string::npos);
  }
}

TEST_F(PlaybackControl, WhatIsWrongIsSaidBeforeAnythingIsSent) {
  const std::string tooLong(151, 'd');
  const std::string fiftyOne = [] {
    std::string ids = songA;
    for (int i = 1; i < 51; ++i) ids += "," + songA;
    return ids;
  }();
  struct Case {
    json message;
    std::string_view text;
  };
  const Case cases[] = {
      {{{"action", "seek"}, {"position", "0"}, {"device", "phone"}}, texts::badSeek},
      {{{"action", "seek"}, {"position", "2147483648"}, {"device", "phone"}}, texts::badSeek},
      {{{"action", "seek"}, {"position", "5 000"}, {"device", "phone"}}, texts::badSeek},
      {{{"action", "seek"}, {"position", "5000"}, {"device", tooLong}}, texts::badSeek},
      {{{"action", "seek"}, {"position", "5000"}}, texts::badSeek},
      {{{"action", "volume"}, {"value", "101"}, {"device", "phone"}}, texts::badVolume},
      {{{"action", "volume"}, {"value", "-1"}, {"device", "phone"}}, texts::badVolume},
      {{{"action", "volume"}, {"value", "half"}, {"device", "phone"}}, texts::badVolume},
      {{{"action", "volume"}, {"value", "50"}}, texts::noSettingDevice},
      {{{"action", "shuffle"}, {"device", "phone"}}, texts::noSettingDevice},
      {{{"action", "shuffle"}, {"value", "TRUE"}, {"device", "phone"}}, texts::badShuffle},
      {{{"action", "repeat"}, {"value", "all"}, {"device", "phone"}}, texts::badRepeat},
      {{{"action", "enqueue"}, {"id", std::string(21, 'a')}}, texts::badSong},
      {{{"action", "playSelection"}}, texts::badSelection},
      {{{"action", "playSelection"}, {"id", songA}, {"sequence", fiftyOne}}, texts::badSong},
      {{{"action", "playSelection"}, {"id", songA}, {"sequence", songB + "," + songA}}, texts::badSong},
      {{{"action", "playSelection"}, {"id", songA}, {"sequence", songA + ", " + songB}}, texts::badSong},
      {{{"action", "playSelection"}, {"id", songA}, {"sequence", ","}}, texts::badSong},
      {{{"action", "transfer"}, {"device", tooLong}}, texts::chooseDevice},
  };
  for (const auto& c : cases) EXPECT_EQ(bench.value(c.message), failureReply(c.text)) << c.message;
  EXPECT_TRUE(bench.fake.requests().empty()) << "no request, not even for a token";

  const Sent boundaries = send({{"action", "volume"}, {"value", "100"}, {"device", "phone"}});
  EXPECT_EQ(boundaries.target, "/v1/me/player/volume?volume_percent=100&device_id=phone");
  EXPECT_EQ(send({{"action", "volume"}, {"value", "0"}, {"device", "phone"}}).reply, (json{{"value", nullptr}}));
  std::string fifty = songA;
  for (int i = 1; i < 50; ++i) fifty += "," + songA;
  EXPECT_EQ(send({{"action", "playSelection"}, {"id", songA}, {"sequence", fifty}}).reply, (json{{"value", nullptr}}));
}

TEST_F(PlaybackControl, TheStateIsSpotifysWithTheProgramsOwnVolumeForItsOwnDevice) {
  auto page = std::make_shared<FakePlaybackPage>();
  bench.localPlayback = page;
  signIn(everything);
  bench.fake.answer("GET", "/v1/me/player", FakeReply::empty(204));
  EXPECT_EQ(bench.value({{"action", "state"}}), (json{{"value", nullptr}})) << "nothing plays";

  const json state{{"is_playing", true}, {"device", {{"id", "quillmere-device"}, {"volume_percent", 100}}}};
  bench.fake.answerAlways("GET", "/v1/me/player", FakeReply::json(200, state));
  EXPECT_EQ(bench.value({{"action", "state"}}), (json{{"value", state}})) << "the page plays as no device yet";
  page->device = "quillmere-device";
  page->level = 13;
  EXPECT_EQ(bench.value({{"action", "state"}})["value"]["device"]["volume_percent"], 13);
  EXPECT_EQ(bench.value({{"action", "state"}})["value"]["is_playing"], true);
  page->scriptFails = true;
  EXPECT_EQ(bench.value({{"action", "state"}}), (json{{"value", state}})) << "a page that cannot say changes nothing";
  page->scriptFails = false;
  page->level.reset();
  EXPECT_EQ(bench.value({{"action", "state"}}), (json{{"value", state}}));
}

TEST_F(PlaybackControl, TheProgramsOwnDeviceSetsItsVolumeInItsPage) {
  auto page = std::make_shared<FakePlaybackPage>();
  page->device = "quillmere-device";
  bench.localPlayback = page;
  signIn(everything);
  EXPECT_EQ(bench.value({{"action", "volume"}, {"value", "+30"}, {"device", "quillmere-device"}}),
            (json{{"value", true}}));
  EXPECT_EQ(page->volumesSet, std::vector<int>{30});
  EXPECT_EQ(apiRequests(), 0u) << "the Web API is not asked";

  page->scriptFails = true;
  EXPECT_EQ(bench.value({{"action", "volume"}, {"value", "30"}, {"device", "quillmere-device"}}),
            failureReply(texts::localVolumeFailed));
  EXPECT_EQ(texts::localVolumeFailed, "Spotify couldn\u2019t change the volume on this computer.");
  EXPECT_EQ(apiRequests(), 0u);

  EXPECT_EQ(bench.value({{"action", "volume"}, {"value", "30"}, {"device", "phone"}}), (json{{"value", nullptr}}));
  EXPECT_EQ(last("PUT", "/v1/me/player/volume").queryValue("device_id"), "phone") << "another device: the Web API";
}

TEST_F(PlaybackControl, PlayingInTheProgramNeedsTheStreamingPermission) {
  signIn("user-read-playback-state user-library-read");
  json refused = failureReply(texts::streamingPermission);
  refused["needsStreamingPermission"] = true;
  EXPECT_EQ(bench.value({{"action", "localStart"}}), refused);
  EXPECT_EQ(bench.remote().localPlaybackRevision(), 1) << "raised before the check";
  EXPECT_THROW(bench.await(bench.remote().tokenProvider()()), SpotifyFailure);

  signIn(everything);
  auto provider = bench.remote().tokenProvider();
  EXPECT_EQ(bench.await(provider()), "access-1");
  EXPECT_EQ(bench.value({{"action", "localStart"}}), failureReply(texts::playbackStopped))
      << "no player window to host the page";

  auto gone = SpotifyRemote::create(testing::SpotifyBench::origin, SpotifyRemote::Environment{});
  auto orphaned = gone->tokenProvider();
  gone.reset();
  try {
    bench.await(orphaned());
    ADD_FAILURE() << "the bridge is gone";
  } catch (const SpotifyFailure& failure) {
    EXPECT_EQ(failure.text(), texts::playbackStopped);
  }
}

}  // namespace
}  // namespace quillmere::spotify
