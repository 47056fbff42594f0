// "load" with a scripted receiver: links as they are, local files through a
// share on the probed address, the AAC retry, which sentence the page gets,
// and which shares and temporary files live on afterwards.
#include <fstream>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/tests/support/BridgeHarness.hpp"
#include "platform/runtime/Base64.hpp"

namespace quillmere::cast::testing {
namespace {

class Loading : public BridgeHarness {
 protected:
  json load(const std::string& url, json extra = json::object()) {
    json body = {{"action", "load"}, {"track", newTrackID()}, {"url", url}, {"autoplay", "true"}};
    body.update(extra);
    return value(body);
  }
  std::string loadError(const std::string& url, const std::string& track = newTrackID()) {
    return error({{"action", "load"}, {"track", track}, {"url", url}, {"autoplay", "true"}});
  }
  std::size_t openShares() const {
    std::size_t open = 0;
    for (const auto& record : shares) open += !record.stopped;
    return open;
  }
  // Uploads `file` as the page does and answers the upload id.
  std::string upload(const fs::path& file, const std::string& extension) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string id =
        value({{"action", "beginFile"}, {"size", std::to_string(bytes.size())}, {"ext", extension}}).get<std::string>();
    for (std::size_t at = 0; at < bytes.size(); at += 30000) {
      const auto chunk = std::string_view(bytes).substr(at, 30000);
      value({{"action", "appendFile"}, {"file", id}, {"data", platform::base64Encode(platform::asBytes(chunk))}});
    }
    return id;
  }
};

TEST_F(Loading, LinksThatAReceiverCannotReachAreRefusedAndTheLastItemStopped) {
  connect();
  load("http://radio.example/first.mp3");
  for (const char* link : {"http://localhost:8000/a.mp3", "http://127.0.0.2/a.mp3", "http://[::1]:9/a.mp3",
                           "http://user:pw@radio.example/a.mp3", "ftp://radio.example/a.mp3", "not a url",
                           "/library-1/track/unknown"}) {
    const std::string track = newTrackID();
    session->calls.clear();
    EXPECT_EQ(loadError(link, track), texts::inaccessibleLink) << link;
    const json status = value({{"action", "status"}});
    EXPECT_EQ(status["state"], "ERROR") << link;
    EXPECT_EQ(status["track"], track);
    if (std::string(link).find("localhost") != std::string::npos) {
      EXPECT_EQ(session->countOf("stop"), 1u) << "the item before was still playing";
    }
  }
  EXPECT_EQ(error({{"action", "load"}, {"track", newTrackID()}}), texts::inaccessibleLink) << "no url at all";
  // Not a track id: nothing changes.
  const json before = value({{"action", "status"}});
  for (const char* track : {"1", "", "1b4e28ba2fa111d2883f0016d3cca427"})
    EXPECT_EQ(error({{"action", "load"}, {"track", track}, {"url", "http://radio.example/a.mp3"}}), texts::selectTrackToCast);
  EXPECT_EQ(error({{"action", "load"}, {"url", "http://radio.example/a.mp3"}}), texts::selectTrackToCast);
  EXPECT_EQ(value({{"action", "status"}}), before);
}

TEST_F(Loading, LinksAreSentWithTheTypeTheirNameSuggestsAndTheirOwnDetails) {
  connect();
  struct Case {
    const char* link;
    const char* type;
  } cases[] = {
      {"https://radio.example/hls/master.M3U8", "application/x-mpegURL"},
      {"http://radio.example/stream/aac-128", "audio/aac"},
      {"http://radio.example/listen", "audio/mpeg"},
      {"http://radio.example/a.ogg?x=1", "audio/ogg"},
      {"http://radio.example/", "audio/mpeg"},
  };
  for (const auto& c : cases) {
    load(c.link);
    EXPECT_EQ(session->loads.back().contentType, c.type) << c.link;
    EXPECT_EQ(session->loads.back().contentId, session->loads.back().contentURL);
  }
  std::string title;
  for (int i = 0; i < 450; ++i) title += "a\xcc\x8a";
  load("http://radio.example/b.mp3", {{"title", title}, {"artist", "Nina"}, {"duration", "0"}, {"position", "-4"}});
  const auto& media = session->loads.back();
  EXPECT_EQ(media.metadata->title->size(), 400u * 3) << "400 characters, each with its ring";
  EXPECT_EQ(media.metadata->artist, "Nina");
  EXPECT_EQ(media.duration, std::nullopt);
  EXPECT_EQ(session->loadStarts.back(), 0.0);
  EXPECT_EQ(media.streamType, corvane::StreamType::buffered);
  load("http://radio.example/c.mp3", {{"live", "true"}, {"duration", "30"}, {"position", "5"}, {"title", ""}});
  EXPECT_EQ(session->loads.back().streamType, corvane::StreamType::live);
  EXPECT_EQ(session->loads.back().duration, std::nullopt);
  EXPECT_EQ(session->loadStarts.back(), std::nullopt);
  EXPECT_EQ(session->loads.back().metadata->title, "") << "an empty title stays empty";
  load("http://radio.example/d.mp3", {{"position", "inf"}});
  EXPECT_EQ(session->loadStarts.back(), std::nullopt);
  value({{"action", "load"}, {"track", newTrackID()}, {"url", "http://radio.example/e.mp3"}});
  EXPECT_EQ(session->loads.back().metadata->title, "Quillmere");

  // A link the receiver does not play: one sentence, whatever it said.
  refuseTypes({"audio/mpeg"});
  EXPECT_EQ(loadError("http://radio.example/f.mp3"), texts::streamFailed);
}

TEST_F(Loading, ALibraryTrackIsSharedOnTheProbedAddressAndConvertedWhenRefused) {
  const std::string flac = libraryTrack("song.flac");
  const fs::path flacFile = library.begin()->second;
  connect();
  refuseTypes({"audio/flac"});
  const json status = load(flac);
  EXPECT_EQ(status["state"], "PLAYING") << status.dump();
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0].file, flacFile);
  EXPECT_EQ(shares[0].type, "audio/flac");
  EXPECT_EQ(shares[0].host, asio::ip::make_address("127.0.0.1"));
  EXPECT_TRUE(shares[0].stopped);
  EXPECT_EQ(shares[1].type, "audio/mp4");
  EXPECT_FALSE(shares[1].stopped);
  EXPECT_EQ(session->loads.back().contentId, *shares[1].share->url);
  const auto kept = temporaryFiles();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::path(*kept.begin()).extension(), ".m4a");
  EXPECT_EQ(kept.begin()->rfind("quillmere-cast-", 0), 0u);
  EXPECT_TRUE(fs::exists(flacFile)) << "the library's file is never deleted";

  // An AIFF is never offered as it is.
  const std::string aiff = libraryTrack("song.aiff");
  load(aiff);
  EXPECT_EQ(shares.size(), 3u);
  EXPECT_EQ(shares[2].type, "audio/mp4");
  EXPECT_TRUE(shares[1].stopped) << "the load released the item before when it ended";
  EXPECT_EQ(temporaryFiles().size(), 1u);
  EXPECT_NE(*temporaryFiles().begin(), *kept.begin());
}

TEST_F(Loading, WhenTheRetryIsRefusedThePageLearnsWhetherTheReceiverEverAskedForTheFile) {
  const std::string flac = libraryTrack("song.flac");
  connect();
  refuseTypes({"audio/flac", "audio/mp4"}, false);
  EXPECT_EQ(loadError(flac), texts::fetchFailed);
  refuseTypes({"audio/flac", "audio/mp4"}, true);
  EXPECT_EQ(loadError(flac), texts::playbackDidNotStart);
  EXPECT_EQ(openShares(), 0u);
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_EQ(value({{"action", "status"}})["state"], "ERROR");

  // The connection went while the first attempt was refused.
  session->onLoad = [this](const corvane::MediaInformation& media, bool) {
    session->connected = false;
    return corvane::MediaStatus::make(session->nextMediaSession++, corvane::PlayerState::buffering, 0.0, 1.0, media);
  };
  EXPECT_EQ(loadError(flac), texts::connectionLost);
}

TEST_F(Loading, AFileThatIsNoAudioOrNamedThroughALinkIsNotConverted) {
  const std::string bad = "/library-1/track/" + platform::Uuid::random().lowerText();
  const fs::path badFile = work / "music" / "bad.mp3";
  std::ofstream(badFile) << "not audio at all";
  library["http://127.0.0.1:41973" + bad] = badFile;
  const fs::path real = makeAudio(work / "music" / "real.wav");
  fs::create_symlink(real, work / "music" / "linked.wav");
  const std::string linked = "/library-1/track/" + platform::Uuid::random().lowerText();
  library["http://127.0.0.1:41973" + linked] = work / "music" / "linked.wav";
  connect();
  refuseTypes({"audio/mpeg", "audio/wav"});
  EXPECT_EQ(loadError(bad), texts::conversionFailed);
  EXPECT_EQ(loadError(linked), texts::sourceUnavailable);
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_EQ(openShares(), 0u);
}

TEST_F(Loading, AnUploadPlaysAsItIsOrConvertedAndOnlyTheFileInUseStays) {
  const fs::path wav = makeAudio(work / "music" / "dropped.wav");
  connect();
  const std::string incomplete =
      value({{"action", "beginFile"}, {"size", "100"}, {"ext", "wav"}}).get<std::string>();
  EXPECT_EQ(error({{"action", "load"}, {"track", newTrackID()}, {"file", incomplete}}), texts::incompleteUpload);
  EXPECT_EQ(temporaryFiles().size(), 1u) << "still pending";

  std::string id = upload(wav, "wav");
  EXPECT_EQ(error({{"action", "load"}, {"track", newTrackID()}, {"file", "someone else"}}), texts::incompleteUpload);
  EXPECT_EQ(value({{"action", "load"}, {"track", newTrackID()}, {"file", id}, {"autoplay", "true"}})["state"], "PLAYING");
  EXPECT_EQ(temporaryFiles(), std::set<std::string>{"quillmere-cast-" + id + ".wav"}) << "played as it is";

  // Refused as it is: the converted file replaces the upload.
  refuseTypes({"audio/wav"});
  id = upload(wav, "wav");
  EXPECT_EQ(value({{"action", "load"}, {"track", newTrackID()}, {"file", id}, {"autoplay", "true"}})["state"], "PLAYING");
  const auto files = temporaryFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(*files.begin()).extension(), ".m4a");

  // The next load keeps the converted file until it ends, then lets it go.
  session->held = {"load"};
  auto next = send({{"action", "load"}, {"track", newTrackID()}, {"url", "http://radio.example/a.mp3"}, {"autoplay", "true"}});
  ASSERT_TRUE(runUntil([&] { return session->countOf("load") == session->loads.size() && !session->loads.empty() &&
                                    session->loads.back().contentType == "audio/mpeg"; }));
  EXPECT_EQ(temporaryFiles(), files);
  EXPECT_EQ(openShares(), 1u);
  session->release("load");
  ASSERT_TRUE(runUntil([&] { return next->answered; }));
  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_EQ(openShares(), 0u);
}

TEST_F(Loading, TheRouteIsProbedOncePerConnection) {
  const std::string mp3 = libraryTrack("song.mp3");
  connect();
  load(mp3);
  probeTarget.close();  // the receiver's address now refuses connections
  load(mp3);
  EXPECT_EQ(shares.back().host, asio::ip::make_address("127.0.0.1"));
  value({{"action", "disconnect"}});
  connect();
  EXPECT_EQ(loadError(mp3), texts::noRoute) << "probed again after the new connection";
  EXPECT_EQ(value({{"action", "status"}})["state"], "ERROR");
}

TEST_F(Loading, CloseDeletesTheFileOfAConversionStillRunning) {
  const std::string long_ = libraryTrack("long.aiff", "sine=frequency=440:duration=120");
  connect();
  auto loading = send({{"action", "load"}, {"track", newTrackID()}, {"url", long_}, {"autoplay", "true"}});
  ASSERT_TRUE(runUntil([&] { return !temporaryFiles().empty(); }));
  bridge->close();
  EXPECT_TRUE(temporaryFiles().empty());
  ASSERT_TRUE(runUntil([&] { return loading->answered; }, 60s));
  EXPECT_TRUE(temporaryFiles().empty()) << "nothing is left after the conversion ends";
  EXPECT_TRUE(session->connected) << "close leaves the receiver connected";
}

}  // namespace
}  // namespace quillmere::cast::testing
