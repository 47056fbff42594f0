// The "spotifyRemote" handler: what it accepts, how every action is
// dispatched and how each reply is shaped.
#include <gtest/gtest.h>

#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::failureReply;
using testing::SpotifyBench;
using testing::tokenAnswer;

class Bridge : public ::testing::Test {
 protected:
  void signedIn(const std::string& scope = "streaming user-library-read") {
    bench.saveSignIn("refresh-0");
    bench.make();
    bench.fake.answerAlways("POST", "/api/token", tokenAnswer("access-1", std::nullopt, 3600, scope));
  }
  SpotifyBench bench;
};

TEST_F(Bridge, OnlyAllTextBodiesWithAnActionAreTaken) {
  const std::string refused = "refused: " + std::string(texts::invalidRequest);
  EXPECT_EQ(bench.value({{"action", "seek"}, {"position", 5000}}), refused);
  EXPECT_EQ(bench.value({{"action", "configuration"}, {"flag", true}}), refused);
  EXPECT_EQ(bench.value({{"position", "5000"}}), refused);
  EXPECT_EQ(bench.value(json::array({"configuration"})), refused);
  EXPECT_EQ(bench.value("configuration"), refused);
  EXPECT_EQ(bench.value({{"action", "seek"}, {"position", "5000"}}).count("error"), 1u) << "dispatched: a value";
  EXPECT_EQ(bench.remote().refusalText(), texts::invalidRequest);
}

TEST_F(Bridge, AnActionIsMatchedExactly) {
  EXPECT_EQ(bench.value({{"action", "Configuration"}}), failureReply(texts::unknownAction));
  EXPECT_EQ(bench.value({{"action", ""}}), failureReply(texts::unknownAction));
}

TEST_F(Bridge, TheConfigurationSaysWhichClientAndWhatTheSignInMayDo) {
  EXPECT_EQ(bench.value({{"action", "configuration"}}),
            (json{{"value",
                   {{"clientId", ""},
                    {"usesBundledClient", false},
                    {"connected", false},
                    {"persistent", false},
                    {"restoreUnavailable", false},
                    {"canStream", false},
                    {"canReadLibrary", false},
                    {"canReadDiscovery", false},
                    {"canEditPlaylists", false},
                    {"canLike", false},
                    {"automaticSpectrum", false}}}}));

  bench.defaults->setString("SpotifyClientID", SpotifyBench::clientID);
  EXPECT_EQ(bench.value({{"action", "configuration"}})["value"]["clientId"], SpotifyBench::clientID);
  bench.bundledClientID = "BUNDLEDbundled0123456789";
  bench.make();
  const json bundled = bench.value({{"action", "configuration"}})["value"];
  EXPECT_EQ(bundled["clientId"], "");
  EXPECT_EQ(bundled["usesBundledClient"], true);
}

TEST_F(Bridge, AnEarlierSignInWhoseTokenCannotBeReadIsReported) {
  bench.defaults->setString("SpotifyClientID", SpotifyBench::clientID);
  bench.defaults->setString("SpotifyCredentialAccount", "GONE");
  const json configuration = bench.value({{"action", "configuration"}})["value"];
  EXPECT_EQ(configuration["restoreUnavailable"], true);
  EXPECT_EQ(configuration["connected"], false);
  EXPECT_EQ(configuration["persistent"], false);
}

TEST_F(Bridge, TheAutomaticVisualizerSwitchIsStoredAndFollowsTheSignIn) {
  EXPECT_EQ(bench.value({{"action", "setAutomaticSpectrum"}, {"enabled", "yes"}}), (json{{"value", false}}));
  EXPECT_EQ(bench.defaults->boolValue(SpotifyRemote::automaticSpectrumKey), false);
  EXPECT_EQ(bench.spectrum, std::vector<bool>{false});
  EXPECT_EQ(bench.value({{"action", "setAutomaticSpectrum"}, {"enabled", "true"}}), (json{{"value", true}}));
  EXPECT_EQ(bench.spectrum, std::vector<bool>{false}) << "signed out: nothing to start with";

  signedIn();
  bench.defaults->setString("SpotifyStreamingClientID", SpotifyBench::clientID);
  EXPECT_EQ(bench.value({{"action", "setAutomaticSpectrum"}, {"enabled", "true"}}), (json{{"value", true}}));
  EXPECT_EQ(bench.spectrum, (std::vector<bool>{false, true}));
  EXPECT_EQ(bench.value({{"action", "configuration"}})["value"]["automaticSpectrum"], true);
}

TEST_F(Bridge, ASignInWithTheSwitchOnStartsTheVisualizerWhenItMayStream) {
  bench.defaults->setBool(SpotifyRemote::automaticSpectrumKey, true);
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-1", std::string("refresh-1"), 3600, std::string("streaming")));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage())["value"]["canStream"], true);
  EXPECT_EQ(bench.spectrum, std::vector<bool>{true});
}

TEST_F(Bridge, TheBuiltInClientIsUsedWhateverThePageSends) {
  bench.bundledClientID = "BUNDLEDbundled0123456789";
  bench.make();
  bench.post({{"action", "connect"}, {"clientId", "bad!"}, {"redirect", "loopback"}});
  ASSERT_TRUE(bench.runUntil([&] { return bench.opened.size() == 1; }));
  EXPECT_EQ(platform::Url::make(bench.opened[0]).queryValue("client_id"), "BUNDLEDbundled0123456789");
}

TEST_F(Bridge, ATransferNeedsAUsableDeviceAndAPlayCommandDropsAnUnusableOne) {
  signedIn();
  const std::string tooLong(151, 'd');
  EXPECT_EQ(bench.value({{"action", "transfer"}, {"device", tooLong}}), failureReply(texts::chooseDevice));
  EXPECT_EQ(bench.value({{"action", "transfer"}}), failureReply(texts::chooseDevice));
  EXPECT_TRUE(bench.fake.requests().empty()) << "nothing was sent, not even a renewal";

  bench.fake.answerAlways("PUT", "/v1/me/player/play", FakeReply::empty(204));
  EXPECT_EQ(bench.value({{"action", "play"}, {"device", tooLong}}), (json{{"value", nullptr}}));
  EXPECT_EQ(bench.fake.requests("PUT", "/v1/me/player/play").at(0).target, "/v1/me/player/play");
  // 150 characters a person sees, however many bytes they take.
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "e\u0301";
  bench.value({{"action", "play"}, {"device", accented}});
  EXPECT_EQ(bench.fake.requests("PUT", "/v1/me/player/play").at(1).queryValue("device_id"), accented);

  bench.fake.answerAlways("PUT", "/v1/me/player", FakeReply::empty(204));
  EXPECT_EQ(bench.value({{"action", "transfer"}, {"device", "phone"}, {"play", "True"}}), (json{{"value", nullptr}}));
  EXPECT_EQ(json::parse(bench.fake.requests("PUT", "/v1/me/player").at(0).body),
            (json{{"device_ids", {"phone"}}, {"play", false}}));
  bench.value({{"action", "transfer"}, {"device", "phone"}, {"play", "true"}});
  EXPECT_EQ(json::parse(bench.fake.requests("PUT", "/v1/me/player").at(1).body)["play"], true);
  EXPECT_EQ(bench.fake.requests("PUT", "/v1/me/player").at(1).header("Content-Type"), "application/json");

  bench.fake.answerAlways("POST", "/v1/me/player/previous", FakeReply::empty(204));
  bench.value({{"action", "previous"}});
  EXPECT_EQ(bench.fake.count("POST", "/v1/me/player/previous"), 1u);
}

TEST_F(Bridge, StoppingPlaybackWithFreshAccessKeepsTheSignIn) {
  signedIn();
  bench.fake.answerAlways("GET", "/v1/me/player/devices", FakeReply::json(200, {{"devices", json::array()}}));
  bench.value({{"action", "devices"}});
  ASSERT_TRUE(bench.remote().credentials());
  const auto revision = bench.remote().localPlaybackRevision();
  EXPECT_EQ(bench.value({{"action", "localStop"}, {"refreshAccess", "true"}}), (json{{"value", true}}));
  EXPECT_EQ(bench.remote().localPlaybackRevision(), revision + 1);
  EXPECT_FALSE(bench.remote().credentials());
  EXPECT_EQ(bench.value({{"action", "configuration"}})["value"]["connected"], true);
  bench.value({{"action", "devices"}});
  EXPECT_EQ(bench.fake.count("POST", "/api/token"), 2u) << "the next request renewed the access token";
  EXPECT_TRUE(bench.spectrum.empty()) << "the visualizer is not touched";
}

TEST_F(Bridge, AFailureThatAsksToReconnectSwitchesTheVisualizerOffFirst) {
  EXPECT_EQ(bench.value({{"action", "devices"}}), failureReply(texts::connectToContinue, true));
  EXPECT_EQ(bench.spectrum, std::vector<bool>{false});
}

TEST_F(Bridge, AnythingButASentenceOfOursIsTheTemporaryReply) {
  bench.defaults->setString(SpotifyServices::webApiKey, "http://127.0.0.1:9/");
  signedIn();
  EXPECT_EQ(bench.value({{"action", "devices"}}),
            (json{{"error", std::string(texts::temporary)}, {"temporary", true}}));
  EXPECT_TRUE(bench.spectrum.empty());
}

}  // namespace
}  // namespace quillmere::spotify
