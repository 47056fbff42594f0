// The access token: kept while it is valid, renewed once for everyone who
// asks, and a refused renewal signs the account out.
#include <gtest/gtest.h>

#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReply;
using testing::SpotifyBench;
using testing::tokenAnswer;

// What a call to accessToken() ended with: the token, or the failure's text.
std::string outcome(SpotifyBench& bench, std::optional<std::string> rejected = std::nullopt) {
  try {
    return bench.await(bench.remote().accessToken(std::move(rejected)));
  } catch (const SpotifyFailure& failure) {
    return std::string("failure: ") + failure.what() + (failure.reconnect ? " (reconnect)" : "");
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

class Tokens : public ::testing::Test {
 protected:
  // A saved sign-in whose first renewal answers `first`.
  void savedSignIn(FakeReply first) {
    bench.saveSignIn("refresh-0");
    bench.make();
    bench.fake.answer("POST", "/api/token", std::move(first));
  }
  std::size_t renewals() const { return bench.fake.count("POST", "/api/token"); }

  SpotifyBench bench;
};

TEST_F(Tokens, ASavedSignInIsRenewedSilentlyAndTheTokenKeptUntilAMinuteBeforeItEnds) {
  savedSignIn(tokenAnswer("access-1", std::nullopt, 3600, std::string("streaming")));
  EXPECT_EQ(outcome(bench), "access-1");
  const auto form = bench.fake.requests("POST", "/api/token").at(0).form();
  EXPECT_EQ(form, (std::map<std::string, std::string>{
                      {"grant_type", "refresh_token"}, {"refresh_token", "refresh-0"}, {"client_id", SpotifyBench::clientID}}));
  EXPECT_TRUE(bench.opened.empty()) << "no sign-in page";

  bench.fake.answer("POST", "/api/token", tokenAnswer("access-2", std::nullopt, 3600));
  bench.clock->advance(3539s);
  EXPECT_EQ(outcome(bench), "access-1");
  EXPECT_EQ(renewals(), 1u);
  bench.clock->advance(2s);
  EXPECT_EQ(outcome(bench), "access-2");
  EXPECT_EQ(renewals(), 2u);
  EXPECT_EQ(bench.fake.requests("POST", "/api/token").at(1).form().at("refresh_token"), "refresh-0")
      << "an answer without a refresh token keeps the old one";
  EXPECT_EQ(bench.secrets->calls.size(), 1u) << "and writes nothing to the keyring: " << bench.secrets->calls.back();
}

TEST_F(Tokens, AShortLivedTokenIsRenewedAtEveryCall) {
  savedSignIn(tokenAnswer("short-1", std::nullopt, 60));
  bench.fake.answerAlways("POST", "/api/token", tokenAnswer("short-n", std::nullopt, 60));
  EXPECT_EQ(outcome(bench), "short-1");
  EXPECT_EQ(outcome(bench), "short-n");
  EXPECT_EQ(outcome(bench), "short-n");
  EXPECT_EQ(renewals(), 3u);
}

TEST_F(Tokens, OnlyTheTokenSpotifyJustRefusedIsRenewed) {
  savedSignIn(tokenAnswer("access-1", std::nullopt));
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-2", std::nullopt));
  EXPECT_EQ(outcome(bench), "access-1");
  EXPECT_EQ(outcome(bench, std::string("older-token")), "access-1");
  EXPECT_EQ(renewals(), 1u);
  EXPECT_EQ(outcome(bench, std::string("access-1")), "access-2");
  EXPECT_EQ(renewals(), 2u);
}

TEST_F(Tokens, TenCallersAtOnceMakeOneRenewalAndGetOneToken) {
  savedSignIn(tokenAnswer("shared", std::string("rotated"), 3600));
  bench.fake.hold("POST", "/api/token");
  std::vector<std::string> got;
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(bench.loop, [&]() -> asio::awaitable<void> {
      std::string token = co_await bench.remote().accessToken(std::nullopt);
      got.push_back(token);
    }, asio::detached);
  }
  ASSERT_TRUE(bench.waitForRequests("POST", "/api/token", 1));
  bench.runFor(50ms);
  bench.fake.release("POST", "/api/token");
  ASSERT_TRUE(bench.runUntil([&] { return got.size() == 10; }));
  EXPECT_EQ(got, std::vector<std::string>(10, "shared"));
  EXPECT_EQ(renewals(), 1u);
  // The rotated refresh token replaced the old one in the same item.
  EXPECT_EQ((bench.secrets->items[{SpotifyRemote::secretService(), "SAVED-ACCOUNT"}]), "rotated");
  EXPECT_EQ(bench.secrets->calls.back(), "update SAVED-ACCOUNT");
}

TEST_F(Tokens, ARenewalsScopeReplacesWhatWasRemembered) {
  bench.defaults->setString("SpotifyStreamingClientID", SpotifyBench::clientID);
  bench.defaults->setString("SpotifyLibraryClientID", SpotifyBench::clientID);
  savedSignIn(tokenAnswer("access-1", std::nullopt, 60));
  EXPECT_EQ(outcome(bench), "access-1");
  EXPECT_TRUE(bench.remote().canReadLibrary()) << "no scope: the remembered permissions stand";
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-2", std::nullopt, 3600, std::string("streaming")));
  EXPECT_EQ(outcome(bench), "access-2");
  EXPECT_FALSE(bench.remote().canReadLibrary());
  EXPECT_FALSE(bench.defaults->contains("SpotifyLibraryClientID"));
  EXPECT_TRUE(bench.remote().canStream());
}

TEST_F(Tokens, ARevokedRefreshTokenSignsTheAccountOutAndAnyOtherRefusalKeepsIt) {
  savedSignIn(FakeReply::json(500, {{"error", "server_error"}}));
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::renewalFailed));
  EXPECT_EQ(bench.secrets->items.size(), 1u);

  bench.fake.answer("POST", "/api/token", FakeReply::json(400, {{"error", "invalid_grant"}}));
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::signInRevoked) + " (reconnect)");
  EXPECT_TRUE(bench.secrets->items.empty());
  EXPECT_EQ(bench.defaults->stringValue("SpotifyCredentialAccount"), "");
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::connectToContinue) + " (reconnect)");
  EXPECT_EQ(renewals(), 2u);
}

TEST_F(Tokens, ADisconnectOvertakesARenewalInFlight) {
  savedSignIn(tokenAnswer("too-late", std::string("too-late-refresh")));
  bench.fake.hold("POST", "/api/token");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(bench.loop, [&]() -> asio::awaitable<void> {
      try {
        std::string token = co_await bench.remote().accessToken(std::nullopt);
        got.push_back(token);
      } catch (const std::exception& error) {
        got.push_back(std::string("failed: ") + error.what());
      }
    }, asio::detached);
  }
  ASSERT_TRUE(bench.waitForRequests("POST", "/api/token", 1));
  EXPECT_EQ(bench.value({{"action", "disconnect"}}), (json{{"value", {{"removed", true}}}}));
  bench.fake.release("POST", "/api/token");
  ASSERT_TRUE(bench.runUntil([&] { return got.size() == 3; }));
  for (const auto& token : got) EXPECT_EQ(token.rfind("failed: ", 0), 0u) << token;
  bench.runFor(50ms);
  EXPECT_FALSE(bench.remote().credentials());
  EXPECT_TRUE(bench.secrets->items.empty());
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::connectToContinue) + " (reconnect)");
}

TEST_F(Tokens, WithoutAClientOrASavedTokenThereIsNothingToRenewWith) {
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::connectToContinue) + " (reconnect)");
  bench.defaults->setString("SpotifyClientID", SpotifyBench::clientID);
  EXPECT_EQ(outcome(bench), "failure: " + std::string(texts::connectToContinue) + " (reconnect)");
  EXPECT_EQ(renewals(), 0u);
}

}  // namespace
}  // namespace quillmere::spotify
