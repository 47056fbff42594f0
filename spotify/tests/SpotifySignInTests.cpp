// The sign-in against the fake accounts service: Spotify's page in the
// browser, answered on the loopback server or the custom scheme, then the
// code exchange; and the silent restore of a saved sign-in.
#include <gtest/gtest.h>

#include <regex>

#include "platform/runtime/Pkce.hpp"
#include "platform/runtime/Sha256.hpp"
#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReply;
using testing::failureReply;
using testing::SpotifyBench;
using testing::tokenAnswer;

const std::regex randomValue("[A-Za-z0-9_-]{64}");

std::string challengeOf(const std::string& verifier) {
  platform::Sha256 hash;
  hash.update(platform::asBytes(verifier));
  const auto digest = hash.finish();
  return platform::base64UrlEncode(platform::ByteView(digest.data(), digest.size()));
}

class SignIn : public ::testing::Test {
 protected:
  // The token endpoint's next answer: a good one.
  void approveExchange() {
    bench.fake.answer("POST", "/api/token", tokenAnswer("access-1", std::string("refresh-1"), 3600,
                                                        std::string("streaming user-library-read")));
  }
  // Starts "connect" and waits until the browser was asked to open Spotify's page.
  std::shared_ptr<testing::Answer> open(const json& message = SpotifyBench::connectMessage()) {
    auto answer = bench.post(message);
    EXPECT_TRUE(bench.runUntil([&] { return !bench.opened.empty() || answer->answered; }));
    return answer;
  }
  json answerOf(const std::shared_ptr<testing::Answer>& answer) {
    EXPECT_TRUE(bench.runUntil([&] { return answer->answered; }));
    return answer->value.value_or(json("no value"));
  }

  SpotifyBench bench;
};

TEST_F(SignIn, TheBrowserFallbackSendsTheExactRequestAndTheExchangeProvesTheKey) {
  approveExchange();
  auto answer = open();
  ASSERT_EQ(bench.opened.size(), 1u);
  const auto url = platform::Url::make(bench.opened[0]);
  EXPECT_EQ(url.path(), "/authorize");
  EXPECT_EQ(url.host(), "127.0.0.1");
  const auto items = url.queryItems();
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "state",
                                             "code_challenge_method", "code_challenge", "scope"}));
  EXPECT_EQ(url.queryValue("client_id"), SpotifyBench::clientID);
  EXPECT_EQ(url.queryValue("response_type"), "code");
  EXPECT_EQ(url.queryValue("redirect_uri"), "http://127.0.0.1:41973/spotify/callback");
  EXPECT_EQ(url.queryValue("code_challenge_method"), "S256");
  EXPECT_EQ(url.queryValue("scope"), SpotifyPermissions::fixedScopeText);
  const std::string state = url.queryValue("state").value_or("");
  const std::string challenge = url.queryValue("code_challenge").value_or("");
  EXPECT_TRUE(std::regex_match(state, randomValue)) << state;
  EXPECT_TRUE(std::regex_match(challenge, std::regex("[A-Za-z0-9_-]{43}"))) << challenge;
  EXPECT_TRUE(bench.remote().connecting());

  const std::string callback = bench.followSignIn();
  EXPECT_EQ(callback, "http://127.0.0.1:41973/spotify/callback?code=fake-code&state=" + state);
  EXPECT_FALSE(bench.remote().receiveAuthorizationCallback(callback + "&state=" + state)) << "a second state";
  EXPECT_TRUE(bench.remote().receiveAuthorizationCallback(callback));
  EXPECT_FALSE(bench.remote().receiveAuthorizationCallback(callback)) << "nothing is pending any more";

  EXPECT_EQ(answerOf(answer), (json{{"value",
                                     {{"persistent", true},
                                      {"canStream", true},
                                      {"canReadLibrary", true},
                                      {"canReadDiscovery", false},
                                      {"canEditPlaylists", false},
                                      {"canLike", false}}}}));
  const auto exchanges = bench.fake.requests("POST", "/api/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(exchanges[0].header("Authorization"), std::nullopt) << "a public client sends no secret";
  const auto form = exchanges[0].form();
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code"), "fake-code");
  EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:41973/spotify/callback");
  EXPECT_EQ(form.at("client_id"), SpotifyBench::clientID);
  EXPECT_TRUE(std::regex_match(form.at("code_verifier"), randomValue));
  EXPECT_EQ(challengeOf(form.at("code_verifier")), challenge);
  EXPECT_NE(form.at("code_verifier"), state);

  EXPECT_FALSE(bench.remote().connecting());
  EXPECT_EQ(bench.defaults->stringValue("SpotifyClientID"), SpotifyBench::clientID);
  const auto account = bench.defaults->stringValue("SpotifyCredentialAccount").value_or("");
  EXPECT_EQ((bench.secrets->items[{SpotifyRemote::secretService(), account}]), "refresh-1");
  const json configuration = bench.value({{"action", "configuration"}})["value"];
  EXPECT_EQ(configuration["connected"], true);
  EXPECT_EQ(configuration["persistent"], true);
  EXPECT_EQ(configuration["clientId"], SpotifyBench::clientID);
}

TEST_F(SignIn, TheCustomSchemeAnswersThroughTheDesktopsHandler) {
  approveExchange();
  auto answer = open(SpotifyBench::connectMessage("custom"));
  const auto url = platform::Url::make(bench.opened.at(0));
  EXPECT_EQ(url.queryValue("redirect_uri"), "quillmere-spotify://callback");
  const std::string callback = bench.followSignIn();
  EXPECT_EQ(callback.rfind("quillmere-spotify://callback?code=fake-code&state=", 0), 0u) << callback;
  EXPECT_TRUE(bench.remote().receiveAuthorizationCallback(callback));
  EXPECT_EQ(answerOf(answer)["value"]["persistent"], true);
  EXPECT_EQ(bench.fake.requests("POST", "/api/token").at(0).form().at("redirect_uri"), "quillmere-spotify://callback");
}

TEST_F(SignIn, WhatStopsASignInFromStartingIsSaidWhereItWasAsked) {
  struct Case {
    const char* redirect;
    bool schemeHandled, browserWorks;
    std::string_view text;
    std::size_t opened;
  };
  const Case cases[] = {
      {"custom", false, true, texts::secureSignInFailed, 0},
      {"custom", true, false, texts::signInDidNotStart, 1},
      {"loopback", false, false, texts::browserRefused, 1},
  };
  for (const auto& c : cases) {
    bench.opened.clear();
    bench.schemeHandled = c.schemeHandled;
    bench.browserWorks = c.browserWorks;
    EXPECT_EQ(bench.value(SpotifyBench::connectMessage(c.redirect)), failureReply(c.text)) << c.redirect;
    EXPECT_EQ(bench.opened.size(), c.opened) << c.redirect;
    EXPECT_FALSE(bench.remote().connecting());
    EXPECT_FALSE(bench.remote().signInPending());
  }
  EXPECT_EQ(bench.fake.count("POST", "/api/token"), 0u);
}

TEST_F(SignIn, AClientIdentifierOfTheWrongShapeIsRefusedAtOnce) {
  for (const char* client : {"0123456789abcde", "0123456789abcdef-", ""}) {
    EXPECT_EQ(bench.value({{"action", "connect"}, {"clientId", client}, {"redirect", "loopback"}}),
              failureReply(texts::enterClientID))
        << client;
  }
  EXPECT_TRUE(bench.opened.empty());
  EXPECT_FALSE(bench.remote().connecting());
}

TEST_F(SignIn, ADeclinedSignInExchangesNothing) {
  bench.fake.declineSignIns();
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage()), failureReply(texts::signInDeclined));
  EXPECT_EQ(bench.fake.count("POST", "/api/token"), 0u);
  EXPECT_FALSE(bench.remote().credentials());
}

TEST_F(SignIn, TheExchangesRefusalsHaveTheirOwnSentences) {
  bench.fake.answer("POST", "/api/token", FakeReply::json(401, {{"error", "invalid_client"}}));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage()), failureReply(texts::signInRejected));
  bench.fake.answer("POST", "/api/token", FakeReply::json(503, {{"error", "server_error"}}));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage()), failureReply(texts::signInUnavailable));
  bench.fake.answer("POST", "/api/token", FakeReply::json(200, {{"token_type", "Bearer"}}));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage())["temporary"], true) << "an answer without a token";
  EXPECT_FALSE(bench.remote().credentials());
  EXPECT_FALSE(bench.defaults->contains("SpotifyClientID")) << "a failed sign-in changes nothing";
}

TEST_F(SignIn, AfterThreeMinutesOnTheBootClockTheSignInGivesUp) {
  auto answer = open();
  const std::string callback = bench.followSignIn();
  bench.clock->advance(179s);
  bench.settle();
  EXPECT_FALSE(answer->answered);
  bench.clock->advance(1s);
  EXPECT_EQ(answerOf(answer), failureReply(texts::didNotReturn));
  EXPECT_FALSE(bench.remote().receiveAuthorizationCallback(callback)) << "too late";
  EXPECT_FALSE(bench.remote().connecting());
  EXPECT_EQ(bench.clock->sleeperCount(), 0u);
}

TEST_F(SignIn, ASecondConnectWhileOneIsOpenIsRefusedAndLeavesItBe) {
  approveExchange();
  auto first = open();
  EXPECT_EQ(bench.value(SpotifyBench::connectMessage()), failureReply(texts::signInAlreadyOpen));
  EXPECT_EQ(bench.opened.size(), 1u);
  EXPECT_TRUE(bench.remote().receiveAuthorizationCallback(bench.followSignIn()));
  EXPECT_EQ(answerOf(first)["value"]["persistent"], true);
}

TEST_F(SignIn, CancellingEndsTheOpenSignInAndNothingElse) {
  const auto revision = bench.remote().revision();
  EXPECT_EQ(bench.value({{"action", "cancelConnect"}}), (json{{"value", true}}));
  EXPECT_EQ(bench.remote().revision(), revision) << "nothing was open";

  auto answer = open();
  const std::string callback = bench.followSignIn();
  EXPECT_EQ(bench.value({{"action", "cancelConnect"}}), (json{{"value", true}}));
  EXPECT_EQ(answerOf(answer), failureReply(texts::signInCancelledByPerson));
  EXPECT_EQ(bench.remote().revision(), revision + 1);
  EXPECT_FALSE(bench.remote().receiveAuthorizationCallback(callback));
  EXPECT_EQ(bench.fake.count("POST", "/api/token"), 0u);
}

TEST_F(SignIn, DisconnectingWhileSpotifysPageIsOpenCancelsTheSignIn) {
  auto answer = open();
  EXPECT_EQ(bench.value({{"action", "disconnect"}}), (json{{"value", {{"removed", true}}}}));
  EXPECT_EQ(answerOf(answer), failureReply(texts::signInCancelledByPerson));
  EXPECT_EQ(bench.defaults->stringValue("SpotifyCredentialAccount"), "");
  EXPECT_EQ(bench.spectrum, std::vector<bool>{false});
}

TEST_F(SignIn, AnExchangeOvertakenByACancelKeepsNothingOfItsAnswer) {
  approveExchange();
  bench.fake.hold("POST", "/api/token");
  auto answer = open();
  ASSERT_TRUE(bench.remote().receiveAuthorizationCallback(bench.followSignIn()));
  ASSERT_TRUE(bench.waitForRequests("POST", "/api/token", 1));
  EXPECT_EQ(bench.value({{"action", "cancelConnect"}}), (json{{"value", true}}));
  bench.fake.release("POST", "/api/token");
  EXPECT_EQ(answerOf(answer), failureReply(texts::signInOvertaken));
  EXPECT_FALSE(bench.remote().credentials());
  EXPECT_TRUE(bench.secrets->items.empty());
  EXPECT_FALSE(bench.defaults->contains("SpotifyClientID"));
}

TEST_F(SignIn, AnUnreadableSavedSignInIsRestoredWithoutSpotifysPage) {
  bench.saveSignIn("saved-refresh");
  bench.secrets->locked = true;
  bench.make();
  approveExchange();
  const json configuration = bench.value({{"action", "configuration"}})["value"];
  EXPECT_EQ(configuration["restoreUnavailable"], true);
  EXPECT_EQ(configuration["connected"], false);
  EXPECT_EQ(configuration["persistent"], false);

  EXPECT_EQ(bench.value(SpotifyBench::connectMessage())["value"]["persistent"], true);
  EXPECT_TRUE(bench.opened.empty()) << "no page was shown";
  EXPECT_NE(std::find(bench.secrets->calls.begin(), bench.secrets->calls.end(), "read SAVED-ACCOUNT ask"),
            bench.secrets->calls.end());
  const auto renewal = bench.fake.requests("POST", "/api/token").at(0).form();
  EXPECT_EQ(renewal.at("grant_type"), "refresh_token");
  EXPECT_EQ(renewal.at("refresh_token"), "saved-refresh");
  const auto account = bench.defaults->stringValue("SpotifyCredentialAccount").value_or("");
  EXPECT_NE(account, "SAVED-ACCOUNT");
  EXPECT_EQ(bench.secrets->accounts(SpotifyRemote::secretService()), std::vector<std::string>{account});
}

TEST_F(SignIn, ARevokedSavedSignInLeadsToSpotifysPageWithoutItsSentence) {
  bench.saveSignIn("revoked-refresh");
  bench.secrets->locked = true;
  bench.make();
  bench.fake.answer("POST", "/api/token", FakeReply::json(400, {{"error", "invalid_grant"}}));
  approveExchange();
  auto answer = open();
  ASSERT_FALSE(answer->answered) << answer->value->dump();
  EXPECT_TRUE(bench.secrets->items.empty()) << "the revoked sign-in was forgotten";
  EXPECT_EQ(bench.defaults->stringValue("SpotifyCredentialAccount"), "");
  EXPECT_TRUE(bench.remote().receiveAuthorizationCallback(bench.followSignIn()));
  EXPECT_EQ(answerOf(answer)["value"]["persistent"], true);
  EXPECT_EQ(bench.fake.requests("POST", "/api/token").at(1).form().at("grant_type"), "authorization_code");
}

TEST_F(SignIn, AKnownTokenOrAskingForMoreAlwaysGoesToSpotifysPage) {
  bench.saveSignIn("saved-refresh");
  bench.make();
  ASSERT_EQ(bench.value({{"action", "configuration"}})["value"]["connected"], true) << "read into memory";
  auto answer = open();
  EXPECT_EQ(bench.opened.size(), 1u);
  EXPECT_EQ(bench.value({{"action", "cancelConnect"}}), (json{{"value", true}}));
  answerOf(answer);

  SpotifyBench other;
  other.saveSignIn("saved-refresh");
  other.make();
  json message = SpotifyBench::connectMessage();
  message["editAccess"] = "true";
  message["discoveryAccess"] = "true";
  auto asked = other.post(message);
  ASSERT_TRUE(other.runUntil([&] { return !other.opened.empty(); }));
  const std::string scope = platform::Url::make(other.opened[0]).queryValue("scope").value_or("");
  EXPECT_EQ(scope, std::string(SpotifyPermissions::fixedScopeText) +
                       " playlist-modify-private playlist-modify-public user-library-modify "
                       "user-read-recently-played user-top-read");
  EXPECT_EQ(other.fake.count("POST", "/api/token"), 0u) << "no silent restore";
}

}  // namespace
}  // namespace quillmere::spotify
