// The "tidalRemote" bridge: message checks, every field's validation, the
// replies and their sentences, the developer app's token and track details.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/runtime/Base64.hpp"
#include "support/TidalTestRig.hpp"
#include "tidal/TidalRemote.hpp"

namespace quillmere::tidal {
namespace {

using namespace testing;
using Json = nlohmann::json;
constexpr const char* origin = "http://127.0.0.1:41973/";
constexpr const char* clientId = "DevApp_0123";

class TidalRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { remote = TidalRemote::create(origin, rig.environment(), {}); }

  struct Answer {
    std::optional<Json> value;
    std::string error;
  };
  Answer ask(const Json& body) {
    auto answer = std::make_shared<std::optional<Answer>>();
    remote->receive(body, platform::BridgeReply([answer](std::optional<Json> value, std::string error) {
      *answer = Answer{std::move(value), std::move(error)};
    }));
    rig.runUntil([&] { return answer->has_value(); });
    if (!answer->has_value()) ADD_FAILURE() << "no reply to " << body.dump();
    replies.push_back(answer->value_or(Answer{}));
    return answer->value_or(Answer{});
  }
  std::string errorOf(const Json& body) { return ask(body).error; }

  void connectApp(double expiresIn = 3600, std::string secret = "s3cret-value") {
    rig.service.reply("POST", "/v1/oauth2/token",
                      tokenAnswer({{"access_token", "app-token"}, {"expires_in", expiresIn}, {"token_type", "Bearer"}}));
    const Answer answer = ask({{"action", "connect"}, {"clientId", clientId}, {"secret", secret}});
    ASSERT_TRUE(answer.value) << answer.error;
  }
  void serveTrack(int status = 200) {
    rig.service.reply("GET", "/v2/tracks/77",
                      documentAnswer({{"data", {{"id", "77"}, {"type", "tracks"}, {"attributes", {{"title", "Song"}}}}}},
                                     status));
  }

  TidalTestRig rig;
  std::shared_ptr<TidalRemote> remote;
  std::vector<Answer> replies;
};

TEST_F(TidalRemoteTest, MalformedMessagesAndBadFieldsGetTheirSentencesWithoutARequest) {
  struct Case {
    Json body;
    std::string error;
  };
  const std::string invalid = "Invalid TIDAL request.";
  const std::string track = "Couldn\u2019t load this TIDAL track. Check the link and your connection.";
  const std::string preview = "TIDAL didn\u2019t provide a playable preview for this song.";
  const std::string unavailable = "TIDAL preview playback is unavailable.";
  const Case cases[] = {
      {Json::array({"status"}), invalid},
      {"status", invalid},
      {Json::object(), invalid},
      {{{"action", 5}}, invalid},
      {{{"action", "track"}}, track},
      {{{"action", "track"}, {"id", ""}}, track},
      {{{"action", "track"}, {"id", "12a4"}}, track},
      {{{"action", "track"}, {"id", std::string(21, '9')}}, track},
      {{{"action", "track"}, {"id", 77}}, track},
      {{{"action", "start"}, {"id", "77"}, {"volume", 1.5}}, preview},
      {{{"action", "start"}, {"id", "77"}, {"volume", -0.1}}, preview},
      {{{"action", "start"}, {"id", "77"}, {"volume", "0.5"}}, preview},
      {{{"action", "start"}, {"id", "x"}, {"volume", 0.5}}, preview},
      {{{"action", "pause"}}, unavailable},
      {{{"action", "volume"}, {"value", 1.01}}, unavailable},
      {{{"action", "Status"}}, unavailable},
      {{{"action", "favorite"}, {"id", "1"}, {"type", "tracks"}, {"saved", "true"}},
       "Couldn\u2019t save the TIDAL change. Try again."},
      {{{"action", "createPlaylist"}}, "Couldn\u2019t save the TIDAL change. Try again."},
      {{{"action", "addTrack"}, {"id", "1"}}, "Couldn\u2019t save the TIDAL change. Try again."},
      {{{"action", "connect"}, {"clientId", clientId}}, "TIDAL couldn\u2019t connect. Check the client ID and secret."},
      {{{"action", "library"}}, "Couldn\u2019t load this TIDAL view. Try again."},
      {{{"action", "library"}, {"view", "songs"}}, "Your TIDAL session expired. Sign in again in Settings."},
      {{{"action", "start"}, {"id", "77"}, {"volume", 0.5}}, "Allow TIDAL playback to try this preview."},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.body), c.error) << c.body.dump();
  EXPECT_EQ(ask({{"action", "stop"}}).value, Json(true));
  EXPECT_TRUE(rig.service.requests().empty());
}

TEST_F(TidalRemoteTest, StatusReportsTheAppAndTheAccount) {
  rig.defaults->setString("tidal-client-id", "Remembered_1");
  const Answer answer = ask({{"action", "status"}});
  EXPECT_EQ(answer.value, Json({{"connected", false},
                                {"clientId", "Remembered_1"},
                                {"message", "Connect a TIDAL developer app to play previews."},
                                {"account", {{"configured", true}, {"signedIn", false}, {"pending", false},
                                             {"canPreview", false}, {"message", ""}}}}));
  rig.browserOpens = false;
  EXPECT_EQ(errorOf({{"action", "accountConnect"}}), "TIDAL sign-in couldn\u2019t open. Try again from Settings.");
  rig.browserOpens = true;
  const Answer pending = ask({{"action", "accountConnect"}});
  EXPECT_EQ((*pending.value)["account"]["pending"], true);
  const Answer cancelled = ask({{"action", "accountCancel"}});
  EXPECT_EQ((*cancelled.value)["account"]["pending"], false);
}

TEST_F(TidalRemoteTest, ConnectsTheDeveloperAppWithTrimmedCredentials) {
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"access_token", "app-token"}, {"expires_in", 3600}}));
  const Answer answer = ask({{"action", "connect"}, {"clientId", "  DevApp_0123\n"}, {"secret", "\tpass word \n"}});
  ASSERT_TRUE(answer.value) << answer.error;
  EXPECT_EQ((*answer.value)["connected"], true);
  EXPECT_EQ((*answer.value)["clientId"], "DevApp_0123");
  EXPECT_EQ((*answer.value)["message"], "TIDAL previews are enabled for this session.");
  const auto sent = rig.service.requests("POST", "/v1/oauth2/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "grant_type=client_credentials");
  EXPECT_EQ(sent[0].header("Authorization"), "Basic " + platform::base64Encode(platform::asBytes("DevApp_0123:pass word")));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(rig.defaults->stringValue("tidal-client-id"), "DevApp_0123");

  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"error", "invalid_client"}}, 401));
  EXPECT_EQ(errorOf({{"action", "connect"}, {"clientId", "Other_App_1"}, {"secret", "wrong"}}),
            "TIDAL couldn\u2019t connect. Check the client ID and secret.");
  EXPECT_EQ((*ask({{"action", "status"}}).value)["connected"], false) << "a refused connect leaves it disconnected";
  EXPECT_EQ(rig.defaults->stringValue("tidal-client-id"), "DevApp_0123") << "the last good id stays";
}

TEST_F(TidalRemoteTest, ClientIdsAndSecretsAreCheckedBeforeAnyRequest) {
  struct Case {
    std::string id;
    std::string secret;
    bool accepted;
  };
  const std::string threeByteCharacter = "\xe2\x82\xac";
  std::string longUnicode;
  for (int count = 0; count < 171; ++count) longUnicode += threeByteCharacter;
  const Case cases[] = {
      {"Seven_7", "s", false},          {std::string(129, 'a'), "s", false}, {"has.dot1", "s", false},
      {"Eight__8", "s", true},          {std::string(128, 'a'), "s", true},  {"Eight__8", " \n\t ", false},
      {"Eight__8", std::string(512, 'x'), true}, {"Eight__8", std::string(513, 'x'), false},
      {"Eight__8", longUnicode, false},
  };
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"access_token", "t"}, {"expires_in", 3600}}));
  for (const auto& c : cases) {
    rig.service.clearLog();
    const Answer answer = ask({{"action", "connect"}, {"clientId", c.id}, {"secret", c.secret}});
    EXPECT_EQ(answer.value.has_value(), c.accepted) << c.id.size() << " " << c.secret.size();
    EXPECT_EQ(rig.service.requests().size(), c.accepted ? 1u : 0u) << c.id;
  }
}

TEST_F(TidalRemoteTest, TheDeveloperTokenIsRenewedOnceWhenItExpires) {
  connectApp(30);  // expired at once
  serveTrack();
  rig.service.clearLog();
  EXPECT_EQ(ask({{"action", "track"}, {"id", "77"}}).value,
            Json({{"title", "Song"}, {"artist", ""}, {"album", ""}}));
  auto lookup = rig.service.requests("GET", "/v2/tracks/77");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(lookup[0].header("Authorization"), "Bearer app-token");
  EXPECT_EQ(lookup[0].query, (std::vector<std::pair<std::string, std::string>>{{"countryCode", "GB"},
                                                                             {"include", "artists,albums.coverArt"}}));
  EXPECT_EQ(rig.service.requests("POST", "/v1/oauth2/token").size(), 1u) << "expires_in 30 asks again";

  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"access_token", "app-token-2"}, {"expires_in", 3600}}));
  rig.service.clearLog();
  // Two lookups at the same moment share one token request.
  std::vector<std::shared_ptr<std::optional<Answer>>> answers;
  for (int lookups = 0; lookups < 2; ++lookups) {
    auto answer = std::make_shared<std::optional<Answer>>();
    answers.push_back(answer);
    remote->receive({{"action", "track"}, {"id", "77"}}, platform::BridgeReply([answer](std::optional<Json> v, std::string e) {
                      *answer = Answer{std::move(v), std::move(e)};
                    }));
  }
  rig.runUntil([&] { return answers[0]->has_value() && answers[1]->has_value(); });
  EXPECT_EQ(rig.service.requests("POST", "/v1/oauth2/token").size(), 1u);
  EXPECT_EQ(rig.service.requests("GET", "/v2/tracks/77").size(), 2u);
  rig.clock->advance(std::chrono::seconds(3569));
  rig.service.clearLog();
  ask({{"action", "track"}, {"id", "77"}});
  EXPECT_TRUE(rig.service.requests("POST", "/v1/oauth2/token").empty()) << "reused until 30 s before its end";

  serveTrack(404);
  EXPECT_EQ(errorOf({{"action", "track"}, {"id", "77"}}),
            "Couldn\u2019t load this TIDAL track. Check the link and your connection.");
  EXPECT_TRUE(rig.service.requests("POST", "/v1/oauth2/token").empty()) << "a 404 does not renew the token";
}

TEST_F(TidalRemoteTest, ADisconnectDuringTheTokenRequestLeavesNothing) {
  connectApp(0);
  auto held = tokenAnswer({{"access_token", "late-token"}, {"expires_in", 3600}});
  held.gate = std::make_shared<std::atomic<bool>>(false);
  rig.service.reply("POST", "/v1/oauth2/token", held);
  serveTrack();
  rig.service.clearLog();
  auto answer = std::make_shared<std::optional<Answer>>();
  remote->receive({{"action", "track"}, {"id", "77"}}, platform::BridgeReply([answer](std::optional<Json> v, std::string e) {
                    *answer = Answer{std::move(v), std::move(e)};
                  }));
  rig.runUntil([&] { return !rig.service.requests("POST", "/v1/oauth2/token").empty(); });
  const Answer disconnected = ask({{"action", "disconnect"}});
  EXPECT_EQ((*disconnected.value)["connected"], false);
  *held.gate = true;
  rig.runUntil([&] { return answer->has_value(); });
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->error, "Couldn\u2019t load this TIDAL track. Check the link and your connection.");
  EXPECT_TRUE(rig.service.requests("GET", "/v2/tracks/77").empty());
}

TEST_F(TidalRemoteTest, LibraryAndEditFailuresGetTheirSentences) {
  rig.defaults->setString(TidalAccount::accountKey, "0F0F0F0F-0000-4000-8000-00000000000B");
  rig.secrets->items[{std::string("app.quillmere.player.tidal.") + signInClientID,
                      "0F0F0F0F-0000-4000-8000-00000000000B"}] = "refresh";
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"access_token", "user"}, {"expires_in", 3600}}));
  ask({{"action", "status"}});
  const std::string songs = "/v2/userCollectionTracks/me/relationships/items";
  rig.service.reply("GET", songs, documentAnswer(Json::object(), 403));
  EXPECT_EQ(errorOf({{"action", "library"}, {"view", "songs"}}),
            "TIDAL denied this action. Update permissions in TIDAL settings.");
  rig.service.reply("GET", songs, documentAnswer(Json::object(), 500));
  EXPECT_EQ(errorOf({{"action", "library"}, {"view", "songs"}}), "Couldn\u2019t load this TIDAL view. Try again.");
  rig.service.reply("POST", songs, documentAnswer(Json::object(), 500));
  EXPECT_EQ(errorOf({{"action", "favorite"}, {"id", "1"}, {"type", "tracks"}, {"saved", true}}),
            "Couldn\u2019t save the TIDAL change. Try again.");
  rig.service.reply("POST", songs, documentAnswer(Json::object(), 200));
  EXPECT_EQ(ask({{"action", "favorite"}, {"id", "1"}, {"type", "tracks"}, {"saved", true}}).value, Json(true));
  rig.service.reply("GET", songs, documentAnswer({{"data", Json::array()}}));
  EXPECT_EQ(ask({{"action", "library"}, {"view", "songs"}, {"cursor", 5}, {"id", false}}).value,
            Json({{"rows", Json::array()}, {"more", ""}}))
      << "optional fields of another type count as absent";

  // Track details fall back on the account's token.
  serveTrack();
  ask({{"action", "track"}, {"id", "77"}});
  EXPECT_EQ(rig.service.requests("GET", "/v2/tracks/77").back().header("Authorization"), "Bearer user");
}

TEST_F(TidalRemoteTest, TheSecretIsNeverWrittenShownOrStored) {
  // Whatever the program writes to its standard streams meanwhile is kept.
  char pattern[] = "/tmp/qtidal-log-XXXXXX";
  const int log = mkstemp(pattern);
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  dup2(log, 1);
  dup2(log, 2);

  const std::string secret = "Un1que-Secret-Value-9f3b";
  connectApp(0, secret);
  serveTrack();
  ask({{"action", "track"}, {"id", "77"}});
  ask({{"action", "status"}});
  ask({{"action", "start"}, {"id", "77"}, {"volume", 0.4}});
  ask({{"action", "disconnect"}});
  ask({{"action", "connect"}, {"clientId", "bad"}, {"secret", secret}});

  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::ifstream written(pattern);
  std::stringstream output;
  output << written.rdbuf();
  close(log);
  unlink(pattern);

  EXPECT_EQ(output.str().find(secret), std::string::npos) << "the program's output";
  std::ifstream defaultsFile(rig.defaults->file());
  std::stringstream defaults;
  defaults << defaultsFile.rdbuf();
  EXPECT_FALSE(defaults.str().empty());
  EXPECT_EQ(defaults.str().find(secret), std::string::npos) << "the defaults file";
  for (const auto& [key, value] : rig.secrets->items) EXPECT_EQ(value.find(secret), std::string::npos);
  EXPECT_TRUE(rig.secrets->calls.empty()) << "the developer app stores nothing in the Secret Service";
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.error.find(secret), std::string::npos);
    if (reply.value) {
      EXPECT_EQ(reply.value->dump().find(secret), std::string::npos) << reply.value->dump();
    }
  }
  // It did travel where it belongs: to the token service, in the Basic header.
  bool sent = false;
  for (const auto& request : rig.service.requests()) {
    sent = sent || request.header("Authorization") == "Basic " + platform::base64Encode(platform::asBytes(
                                                                     std::string(clientId) + ":" + secret));
  }
  EXPECT_TRUE(sent);
}

}  // namespace
}  // namespace quillmere::tidal
