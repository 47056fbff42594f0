// The bridge end to end: the Cast library's session over TLS to the fake
// receiver, the real server's file shares, the route probe and the AAC
// conversion; the receiver fetches what it is given with byte ranges, as
// receivers do.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <fstream>
#include <random>
#include <thread>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Chromecast.hpp"
#include "cast-bridge/CorvaneReceiverSession.hpp"
#include "cast-bridge/tests/support/BridgeHarness.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "platform/runtime/Base64.hpp"
#include "server/PageFiles.hpp"
#include "server/PlayerServer.hpp"

namespace quillmere::cast::testing {
namespace {

using corvane::testing::FakeReceiver;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere-cast-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = fs::canonical(pattern);
    for (const auto& entry : server::PageFiles::table()) {
      const auto file = work / "Player" / entry.name;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "page";
    }
    fs::create_directories(work / "temporary");
    fs::create_directories(work / "music");
    server = server::PlayerServer::create(runtime, work / "Player", io.get_executor(), {}, 0);
    server->start();

    bridges::CastServices services;
    services.registeredFile = [this](const std::string& url) { return server->castSource(url); };
    services.shareFile = [this](fs::path file, std::string type, asio::ip::address host) {
      return server->shareForCast(std::move(file), std::move(type), host);
    };
    services.stopShare = [this](const std::shared_ptr<server::CastFileShare>& share) { server->stopCastShare(share); };
    Chromecast::Environment environment;
    environment.main = io.get_executor();
    environment.workers = runtime.workerExecutor();
    environment.background = runtime.backgroundExecutor();
    environment.session = std::make_shared<CorvaneReceiverSession>(io.get_executor(), runtime.backgroundExecutor());
    environment.discover = [this] {
      auto [stream, found] = corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>::make();
      found.yield(corvane::CastDiscoveryEvent::devicesFound({receiver.device()}));
      return std::move(stream);
    };
    auto folder = platform::PrivateFolder::at(work / "temporary");
    environment.makeFolder = [folder] { return folder; };
    // A receiver that never starts is given up on sooner than in the program.
    environment.timing.confirmation.deadline = 1500ms;
    bridge = Chromecast::create(server->origin(), std::move(services), std::move(environment));
  }

  void TearDown() override {
    bridge->close();
    bridge.reset();
    run([] { return false; }, 100ms);
    server->stop();
    fs::remove_all(work);
  }

  bool run(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io.run_for(2ms);
      io.restart();
    }
    return true;
  }

  Answer ask(const json& body) {
    auto answer = std::make_shared<Answer>();
    bridge->handle(body, platform::BridgeReply([answer](std::optional<json> value, std::string error) {
                     answer->answered = true;
                     answer->value = std::move(value);
                     answer->error = std::move(error);
                   }));
    EXPECT_TRUE(run([&] { return answer->answered; })) << body.dump();
    return *answer;
  }
  json value(const json& body) {
    const auto answer = ask(body);
    EXPECT_TRUE(answer.value.has_value()) << body.dump() << " -> " << answer.error;
    return answer.value.value_or(json());
  }

  void connect() {
    value({{"action", "discover"}});
    ASSERT_TRUE(run([&] { return value({{"action", "devices"}})["devices"].size() == 1; }));
    const json status = value({{"action", "connect"}, {"id", receiver.device().id}});
    ASSERT_EQ(status["connected"], true) << status.dump();
  }

  // A library track as the server serves it; answers its page URL.
  std::string libraryTrack(const fs::path& file) {
    const std::string path = server->mediaRoot() + "/track/" + platform::Uuid::random().lowerText();
    server->setMediaFiles({{path, file}});
    return path;
  }
  json load(const std::string& url) {
    return value({{"action", "load"}, {"track", platform::Uuid::random().upperText()}, {"url", url},
                  {"autoplay", "true"}, {"title", "Morning"}});
  }

  fs::path work;
  asio::io_context io;
  platform::Runtime runtime{2, 2};
  FakeReceiver receiver;
  std::shared_ptr<server::PlayerServer> server;
  std::shared_ptr<Chromecast> bridge;
};

TEST_F(EndToEnd, ALibraryTrackIsFetchedInRangesPlaysAndIsControlled) {
  receiver.setMediaFetch(FakeReceiver::MediaFetch{});
  const fs::path mp3 = makeAudio(work / "music" / "morning.mp3", "sine=frequency=440:duration=20");
  connect();
  const json playing = load(libraryTrack(mp3));
  EXPECT_EQ(playing["state"], "PLAYING") << playing.dump();
  const auto fetched = receiver.fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_TRUE(fetched[0].complete);
  EXPECT_EQ(fetched[0].ranges.front(), "bytes=0-65535");
  EXPECT_GT(fetched[0].ranges.size(), 1u);
  EXPECT_EQ(std::string(fetched[0].body.begin(), fetched[0].body.end()), readAll(mp3)) << "byte-exact";
  EXPECT_EQ(fetched[0].url.rfind("http://127.0.0.1:", 0), 0u) << fetched[0].url;

  EXPECT_EQ(value({{"action", "pause"}})["state"], "PAUSED");
  EXPECT_EQ(receiver.playerState(), "PAUSED");
  EXPECT_EQ(value({{"action", "seek"}, {"value", "4"}})["position"], 4.0);
  EXPECT_EQ(value({{"action", "play"}})["state"], "PLAYING");
  EXPECT_EQ(value({{"action", "volume"}, {"value", "0.25"}})["volume"], 0.25);
  EXPECT_EQ(value({{"action", "mute"}, {"value", "true"}})["muted"], true);
  EXPECT_DOUBLE_EQ(receiver.receiverVolume(), 0.25);

  // Disconnecting stops the application this bridge started there.
  EXPECT_EQ(value({{"action", "disconnect"}}), json::parse(R"({"connected": false})"));
  EXPECT_FALSE(receiver.applicationRunning());
}

TEST_F(EndToEnd, AReceiverThatRefusesTheOriginalGetsTheConvertedAacAndPlaysIt) {
  receiver.setMediaFetch(FakeReceiver::MediaFetch{{"audio/flac"}, false});
  const fs::path flac = makeAudio(work / "music" / "evening.flac", "sine=frequency=660:duration=5");
  connect();
  const json playing = load(libraryTrack(flac));
  EXPECT_EQ(playing["state"], "PLAYING") << playing.dump();
  const auto fetched = receiver.fetched();
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(std::string(fetched[0].body.begin(), fetched[0].body.end()), readAll(flac)) << "the original first";
  EXPECT_NE(fetched[1].url.find(".m4a"), std::string::npos) << fetched[1].url;
  // What the receiver got is the converted file this computer keeps while it plays.
  std::vector<fs::path> kept(fs::directory_iterator(work / "temporary"), fs::directory_iterator());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::string(fetched[1].body.begin(), fetched[1].body.end()), readAll(kept[0]));
  EXPECT_EQ(std::string(fetched[1].body.begin() + 4, fetched[1].body.begin() + 8), "ftyp");
  EXPECT_TRUE(fs::exists(flac));
}

TEST_F(EndToEnd, AReceiverThatNeverFetchesGetsTheFetchSentence) {
  receiver.setMediaFetch(FakeReceiver::MediaFetch{{}, true});
  const fs::path mp3 = makeAudio(work / "music" / "noon.mp3");
  connect();
  const auto answer = ask({{"action", "load"}, {"track", platform::Uuid::random().upperText()},
                           {"url", libraryTrack(mp3)}, {"autoplay", "true"}});
  EXPECT_EQ(answer.error, texts::fetchFailed);
  EXPECT_TRUE(receiver.fetched().empty());
  EXPECT_EQ(value({{"action", "status"}})["state"], "ERROR");
  EXPECT_TRUE(fs::is_empty(work / "temporary"));
}

TEST_F(EndToEnd, AnUploadOfAFewMegabytesArrivesByteExact) {
  receiver.setMediaFetch(FakeReceiver::MediaFetch{});
  connect();
  std::mt19937 random(20240611);
  std::string bytes(3 * 1024 * 1024 + 12345, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  const std::string id =
      value({{"action", "beginFile"}, {"size", std::to_string(bytes.size())}, {"ext", "WAV"}}).get<std::string>();
  // The page's chunks: 524286 bytes, 699048 base64 characters.
  for (std::size_t at = 0; at < bytes.size(); at += 524286) {
    const auto chunk = std::string_view(bytes).substr(at, 524286);
    EXPECT_EQ(value({{"action", "appendFile"}, {"file", id}, {"data", platform::base64Encode(platform::asBytes(chunk))}}),
              true);
  }
  const json playing = value({{"action", "load"}, {"track", platform::Uuid::random().upperText()}, {"file", id},
                              {"autoplay", "true"}});
  EXPECT_EQ(playing["state"], "PLAYING") << playing.dump();
  const auto fetched = receiver.fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].body.size(), bytes.size());
  EXPECT_TRUE(std::string(fetched[0].body.begin(), fetched[0].body.end()) == bytes) << "byte-exact";
}

}  // namespace
}  // namespace quillmere::cast::testing
