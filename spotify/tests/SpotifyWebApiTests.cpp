// The one door to the Web API: statuses become values or sentences, a
// refused token is renewed once, and Spotify's rate limit holds every caller.
#include <gtest/gtest.h>

#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReply;
using testing::failureReply;
using testing::SpotifyBench;
using testing::tokenAnswer;

class WebApi : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.saveSignIn("refresh-0");
    bench.make();
    bench.fake.answer("POST", "/api/token", tokenAnswer("access-1", std::nullopt));
    bench.fake.answerAlways("POST", "/api/token", tokenAnswer("access-n", std::nullopt));
  }
  // api() of the bridge, as a bridge reply would carry its outcome.
  json call(std::string path, std::string method = "GET", bool player = false,
            std::optional<std::string> denial = std::nullopt) {
    try {
      return {{"value", bench.await(bench.remote().api(std::move(path), std::move(method), std::nullopt, player,
                                                       std::move(denial)))}};
    } catch (const SpotifyFailure& failure) {
      return failure.reply();
    } catch (const std::exception& error) {
      return {{"other", error.what()}};
    }
  }
  std::size_t sent(const std::string& path) const { return bench.fake.count("GET", path); }

  SpotifyBench bench;
};

TEST_F(WebApi, SuccessIsTheParsedBodyOrNullAndEveryRequestCarriesTheToken) {
  bench.fake.answer("GET", "/v1/me/player/devices", FakeReply::json(200, {{"devices", json::array()}}));
  EXPECT_EQ(bench.value({{"action", "devices"}}), (json{{"value", {{"devices", json::array()}}}}));
  bench.fake.answer("PUT", "/v1/me/player/pause", FakeReply::empty(204));
  EXPECT_EQ(bench.value({{"action", "pause"}, {"device", "phone"}}), (json{{"value", nullptr}}));
  const auto pause = bench.fake.requests("PUT", "/v1/me/player/pause").at(0);
  EXPECT_EQ(pause.header("Authorization"), "Bearer access-1");
  EXPECT_EQ(pause.queryValue("device_id"), "phone");
  EXPECT_EQ(pause.body, "");
}

TEST_F(WebApi, OnlyStrictJsonOfAnObjectOrAListIsTakenFromASuccess) {
  for (const std::string& body : {std::string("not json"), std::string("{\"a\":1} trailing"), std::string("42"),
                                  std::string("{\"a\":\"\xff\"}"), std::string(100, '[') + std::string(100, ']')}) {
    bench.fake.answer("GET", "/v1/me", FakeReply{200, body, {}});
    EXPECT_EQ(call("/me").count("other"), 1u) << body;
  }
  bench.fake.answer("GET", "/v1/me", FakeReply{200, std::string(60, '[') + std::string(60, ']'), {}});
  EXPECT_TRUE(call("/me").contains("value")) << "Spotify's own depth is fine";
}

TEST_F(WebApi, ARefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
  bench.fake.answer("GET", "/v1/me", FakeReply::json(401, {{"error", {{"status", 401}}}}));
  bench.fake.answer("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}}));
  EXPECT_EQ(call("/me"), (json{{"value", {{"id", "me"}}}}));
  const auto sentTwice = bench.fake.requests("GET", "/v1/me");
  ASSERT_EQ(sentTwice.size(), 2u);
  EXPECT_EQ(sentTwice[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(sentTwice[1].header("Authorization"), "Bearer access-n");

  bench.fake.answer("GET", "/v1/me", FakeReply::json(401, {}));
  bench.fake.answer("GET", "/v1/me", FakeReply::json(401, {}));
  EXPECT_EQ(call("/me"), failureReply(texts::unauthorised));
  EXPECT_EQ(sent("/v1/me"), 4u);
  EXPECT_EQ(bench.fake.count("POST", "/api/token"), 3u) << "one renewal per refusal";
}

TEST_F(WebApi, StatusesHaveTheirSentencesForPlayerAndOtherCalls) {
  struct Case {
    int status;
    bool player;
    std::optional<std::string> denial;
    std::string_view text;
  };
  const Case cases[] = {
      {404, true, std::nullopt, texts::playerNotFound},
      {404, false, std::nullopt, texts::contentNotFound},
      {403, true, std::nullopt, texts::playerBlocked},
      {403, false, std::nullopt, texts::accessDenied},
      {403, true, std::string("Only the owner can change this playlist."), "Only the owner can change this playlist."},
      {403, false, std::string("Only the owner can change this playlist."), "Only the owner can change this playlist."},
      {500, false, std::nullopt, texts::otherStatus},
      {400, true, std::nullopt, texts::otherStatus},
  };
  for (const auto& c : cases) {
    const std::string path = c.player ? "/v1/me/player/queue" : "/v1/me/albums";
    bench.fake.answer("GET", path, FakeReply::json(c.status, {{"error", {{"status", c.status}}}}));
    EXPECT_EQ(call(c.player ? "/queue" : "/me/albums", "GET", c.player, c.denial), failureReply(c.text)) << c.status;
  }
}

TEST_F(WebApi, SpotifysRateLimitHoldsEveryCallUntilItsTimeHasPassed) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t wait;
  };
  const Case cases[] = {{std::string("120"), 120},  {std::string("0"), 1},       {std::string("-3"), 1},
                        {std::string("999999"), 86400}, {std::nullopt, 30},
                        {std::string("Wed, 21 Oct 2015 07:28:00 GMT"), 30}, {std::string("+7"), 7}};
  for (const auto& c : cases) {
    FakeReply limited = FakeReply::json(429, {{"error", {{"status", 429}}}});
    if (c.header) limited.headers.emplace_back("Retry-After", *c.header);
    bench.fake.answer("GET", "/v1/me", limited);
    EXPECT_EQ(call("/me"), failureReply(texts::rateLimited, false, c.wait)) << c.header.value_or("none");
    const std::size_t before = sent("/v1/me");
    EXPECT_EQ(call("/me/albums"), failureReply(texts::rateLimited, false, c.wait)) << "no request while it lasts";
    EXPECT_EQ(sent("/v1/me") + sent("/v1/me/albums"), before);
    bench.clock->advance(std::chrono::seconds(c.wait));
  }
  bench.fake.answer("GET", "/v1/me", FakeReply{429, "", {{"Retry-After", "20"}}});
  call("/me");
  bench.clock->advance(9800ms);
  EXPECT_EQ(call("/me"), failureReply(texts::rateLimited, false, 11)) << "10.2 s left round up";
  bench.clock->advance(10200ms);
  bench.fake.answer("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}}));
  EXPECT_EQ(call("/me"), (json{{"value", {{"id", "me"}}}}));
}

TEST_F(WebApi, ADisconnectWhileARequestIsOutEndsItAndSwitchesTheVisualizerOff) {
  bench.fake.hold("GET", "/v1/me/player/devices");
  bench.fake.answer("GET", "/v1/me/player/devices", FakeReply::json(200, {{"devices", json::array()}}));
  auto answer = bench.post({{"action", "devices"}});
  ASSERT_TRUE(bench.waitForRequests("GET", "/v1/me/player/devices", 1));
  EXPECT_EQ(bench.value({{"action", "disconnect"}}), (json{{"value", {{"removed", true}}}}));
  bench.fake.release("GET", "/v1/me/player/devices");
  ASSERT_TRUE(bench.runUntil([&] { return answer->answered; }));
  EXPECT_EQ(*answer->value, failureReply(texts::disconnected, true));
  EXPECT_EQ(bench.spectrum, (std::vector<bool>{false, false})) << "by the disconnect, then by the reconnect failure";
}

TEST_F(WebApi, ADeviceIdIsOneQueryValueWhateverItHolds) {
  bench.fake.answerAlways("POST", "/v1/me/player/next", FakeReply::empty(204));
  EXPECT_EQ(bench.value({{"action", "next"}, {"device", "a&b=c#d"}}), (json{{"value", nullptr}}));
  const auto next = bench.fake.requests("POST", "/v1/me/player/next").at(0);
  EXPECT_EQ(next.target, "/v1/me/player/next?device_id=a%26b%3Dc%23d");
  EXPECT_EQ(next.query().size(), 1u);
}

}  // namespace
}  // namespace quillmere::spotify
