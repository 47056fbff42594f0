// The account: browser sign-in with PKCE, the callback's refusals, the token
// store in the Secret Service, restore, the shared refresh and sign-out.
#include <gtest/gtest.h>

#include "platform/runtime/Base64.hpp"
#include "platform/runtime/Sha256.hpp"
#include "support/TidalTestRig.hpp"
#include "tidal/TidalAccount.hpp"

namespace quillmere::tidal {
namespace {

using namespace testing;
using Json = nlohmann::json;
constexpr const char* origin = "http://127.0.0.1:41973/";
constexpr const char* redirect = "http://127.0.0.1:41973/tidal/callback";
const std::string service = std::string("app.quillmere.player.tidal.") + signInClientID;

Json grant(std::string access, std::optional<std::string> refresh, double expires = 3600,
           std::optional<std::string> scope = std::nullopt) {
  Json answer = {{"access_token", access}, {"expires_in", expires}, {"token_type", "Bearer"}};
  if (refresh) answer["refresh_token"] = *refresh;
  if (scope) answer["scope"] = *scope;
  return answer;
}

class TidalAccountTest : public ::testing::Test {
 protected:
  std::shared_ptr<TidalAccount> make() { return TidalAccount::create(origin, rig.environment()); }

  std::string stateOf(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    return parsed ? parsed->queryValue("state").value_or("") : "";
  }
  std::string callback(const std::string& query) { return std::string(redirect) + "?" + query; }

  // Connects, comes back with a code and waits until the grant is stored.
  Json signIn(TidalAccount& account, const Json& answer) {
    rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer(answer));
    rig.await(account.connect());
    EXPECT_TRUE(account.receiveAuthorizationCallback(callback("code=the-code&state=" + stateOf(rig.opened.back()))));
    rig.runUntil([&] { return !rig.await(account.status())["pending"].get<bool>(); });
    rig.await(account.untilStored());
    return rig.await(account.status());
  }

  TidalTestRig rig;
};

TEST_F(TidalAccountTest, SignsInWithProofKeyAndStateAndStoresTheRefreshToken) {
  auto account = make();
  const Json pending = rig.await(account->connect());
  EXPECT_EQ(pending, Json({{"configured", true}, {"signedIn", false}, {"pending", true}, {"canPreview", false},
                           {"message", "Finish signing in to TIDAL in your browser."}}));
  ASSERT_EQ(rig.opened.size(), 1u);
  const auto authorize = platform::Url::make(rig.opened[0]);
  EXPECT_EQ(authorize.path(), "/authorize");
  std::vector<std::string> names;
  for (const auto& item : authorize.queryItems()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                             "code_challenge_method", "code_challenge", "state"}));
  EXPECT_EQ(authorize.queryValue("redirect_uri"), redirect);
  EXPECT_EQ(authorize.queryValue("scope"), std::string(TidalAccount::scopes));
  EXPECT_NE(rig.opened[0].find("scope=collection.read%20collection.write"), std::string::npos) << rig.opened[0];
  EXPECT_EQ(authorize.queryValue("code_challenge_method"), "S256");
  const std::string state = stateOf(rig.opened[0]);
  const std::string challenge = *authorize.queryValue("code_challenge");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  rig.service.reply("POST", "/v1/oauth2/token",
                    tokenAnswer(grant("access-1", "refresh-1", 3600, std::string("playback collection.read"))));
  EXPECT_TRUE(account->receiveAuthorizationCallback(callback("code=abc%2Bdef&state=" + state)));
  EXPECT_FALSE(account->receiveAuthorizationCallback(callback("code=abc&state=" + state))) << "used once";
  rig.runUntil([&] { return !rig.await(account->status())["pending"].get<bool>(); });

  const auto exchange = rig.service.requests("POST", "/v1/oauth2/token");
  ASSERT_EQ(exchange.size(), 1u);
  std::map<std::string, std::string> form;
  for (const auto& [name, value] : exchange[0].form()) form[name] = value;
  EXPECT_EQ(form["client_id"], signInClientID);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "abc+def");
  EXPECT_EQ(form["redirect_uri"], redirect);
  EXPECT_EQ(form["code_verifier"].size(), 43u);
  const auto digest = [&] {
    platform::Sha256 hash;
    hash.update(platform::asBytes(form["code_verifier"]));
    return hash.finish();
  }();
  EXPECT_EQ(platform::base64UrlEncode(platform::ByteView(digest.data(), digest.size())), challenge)
      << "the challenge is the verifier's SHA-256";
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(rig.await(account->status()), Json({{"configured", true}, {"signedIn", true}, {"pending", false},
                                                {"canPreview", true}, {"message", "Signed in to TIDAL."}}));
  const auto stored = rig.defaults->stringValue(TidalAccount::accountKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 36u);
  EXPECT_EQ(rig.secrets->items.at({service, *stored}), "refresh-1");
  EXPECT_EQ(rig.defaults->stringValue(TidalAccount::playbackKey), stored);
  EXPECT_EQ(rig.await(account->bearer()), "access-1");
}

TEST_F(TidalAccountTest, CallbacksThatDoNotAnswerThePendingSignInAreRefused) {
  auto account = make();
  EXPECT_FALSE(account->receiveAuthorizationCallback(callback("code=x&state=y"))) << "nothing pending";
  rig.await(account->connect());
  const std::string state = stateOf(rig.opened.back());
  const std::string refused[] = {
      "http://127.0.0.1:41973/spotify/callback?code=x&state=" + state,
      "http://localhost:41973/tidal/callback?code=x&state=" + state,
      "http://127.0.0.1:41974/tidal/callback?code=x&state=" + state,
      "https://127.0.0.1:41973/tidal/callback?code=x&state=" + state,
      callback("code=x&state=" + state + "&state=" + state),
      callback("code=x&state=wrong"),
      callback("code=x&state"),
      callback("code=x"),
      "not a url",
  };
  for (const auto& url : refused) EXPECT_FALSE(account->receiveAuthorizationCallback(url)) << url;
  EXPECT_TRUE(rig.await(account->status())["pending"].get<bool>()) << "the sign-in still waits";
  EXPECT_TRUE(rig.service.requests().empty());

  struct Declined {
    std::string query;
  };
  for (const Declined& declined : {Declined{"error=access_denied&code=x&state="}, Declined{"state="},
                                   Declined{"code=a&code=b&state="}, Declined{"code=" + std::string(4097, 'c') + "&state="},
                                   Declined{"code=&state="}}) {
    rig.await(account->connect());
    EXPECT_TRUE(account->receiveAuthorizationCallback(callback(declined.query + stateOf(rig.opened.back()))))
        << declined.query;
    const Json status = rig.await(account->status());
    EXPECT_FALSE(status["pending"].get<bool>()) << declined.query;
    EXPECT_EQ(status["message"], "TIDAL sign-in was canceled or declined.") << declined.query;
  }
  EXPECT_TRUE(rig.service.requests().empty()) << "no code was exchanged";
}

TEST_F(TidalAccountTest, ASignInExpiresAfterFiveMinutes) {
  auto account = make();
  rig.await(account->connect());
  const std::string state = stateOf(rig.opened.back());
  rig.clock->advance(std::chrono::seconds(300));
  EXPECT_FALSE(account->receiveAuthorizationCallback(callback("code=x&state=" + state)));
  const Json status = rig.await(account->status());
  EXPECT_EQ(status["message"], "TIDAL sign-in expired. Try again.");
  EXPECT_FALSE(status["pending"].get<bool>());
}

TEST_F(TidalAccountTest, ConnectFailuresLeaveNoPendingSignIn) {
  {
    auto environment = rig.environment();
    environment.accountClientID.clear();
    auto unconfigured = TidalAccount::create(origin, environment);
    EXPECT_EQ(codeOf(rig.failureOf(unconfigured->connect())), TidalErrorCode::userAuthenticationRequired);
    EXPECT_FALSE(rig.await(unconfigured->status())["configured"].get<bool>());
    EXPECT_TRUE(rig.opened.empty());
  }
  rig.browserOpens = false;
  auto account = make();
  EXPECT_EQ(codeOf(rig.failureOf(account->connect())), TidalErrorCode::cannotOpenFile);
  const Json status = rig.await(account->status());
  EXPECT_FALSE(status["pending"].get<bool>());
  EXPECT_EQ(status["message"], "");
  EXPECT_TRUE(rig.secrets->calls.empty());
}

TEST_F(TidalAccountTest, ARefusedOrCancelledExchangeKeepsNothing) {
  auto account = make();
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"error", "invalid_grant"}}, 400));
  rig.await(account->connect());
  ASSERT_TRUE(account->receiveAuthorizationCallback(callback("code=x&state=" + stateOf(rig.opened.back()))));
  rig.runUntil([&] { return !rig.await(account->status())["pending"].get<bool>(); });
  EXPECT_EQ(rig.await(account->status())["message"], "TIDAL couldn\u2019t complete sign-in. Try connecting again.");

  auto held = tokenAnswer(grant("late", "late-refresh"));
  held.gate = std::make_shared<std::atomic<bool>>(false);
  rig.service.reply("POST", "/v1/oauth2/token", held);
  rig.service.clearLog();
  rig.await(account->connect());
  ASSERT_TRUE(account->receiveAuthorizationCallback(callback("code=x&state=" + stateOf(rig.opened.back()))));
  rig.runUntil([&] { return !rig.service.requests().empty(); });
  account->cancel();
  *held.gate = true;
  rig.settle();
  rig.runUntil([&] { return false; }, std::chrono::milliseconds(300));
  const Json status = rig.await(account->status());
  EXPECT_FALSE(status["signedIn"].get<bool>());
  EXPECT_FALSE(status["pending"].get<bool>());
  EXPECT_TRUE(rig.secrets->items.empty());
}

TEST_F(TidalAccountTest, OneRefreshServesEveryWaiterAndReplacesTheStoredItemOnlyOnceTheNewOneReadsBack) {
  auto account = make();
  signIn(*account, grant("access-1", "refresh-1", 20));
  const std::string first = *rig.defaults->stringValue(TidalAccount::accountKey);
  rig.service.clearLog();
  rig.secrets->calls.clear();
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer(grant("access-2", "refresh-2", 3600)));

  // expires_in 20 is already past its use: both callers wait for one refresh.
  std::vector<std::string> tokens;
  for (int caller = 0; caller < 2; ++caller) {
    asio::co_spawn(rig.main, account->bearer(), [&](std::exception_ptr, std::string token) { tokens.push_back(token); });
  }
  rig.runUntil([&] { return tokens.size() == 2; });
  EXPECT_EQ(tokens, (std::vector<std::string>{"access-2", "access-2"}));
  const auto refreshes = rig.service.requests("POST", "/v1/oauth2/token");
  ASSERT_EQ(refreshes.size(), 1u);
  std::map<std::string, std::string> form;
  for (const auto& [name, value] : refreshes[0].form()) form[name] = value;
  EXPECT_EQ(form, (std::map<std::string, std::string>{
                      {"client_id", signInClientID}, {"grant_type", "refresh_token"}, {"refresh_token", "refresh-1"}}));

  rig.await(account->untilStored());
  const std::string second = *rig.defaults->stringValue(TidalAccount::accountKey);
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.secrets->calls, (std::vector<std::string>{"store " + second, "read " + second, "remove " + first}));
  EXPECT_EQ(rig.secrets->items.size(), 1u);
  EXPECT_EQ(rig.secrets->items.at({service, second}), "refresh-2");

  // A refresh without a new refresh token keeps the old one and stores nothing.
  rig.clock->advance(std::chrono::hours(2));
  rig.secrets->calls.clear();
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer(grant("access-3", std::nullopt)));
  EXPECT_EQ(rig.await(account->bearer()), "access-3");
  rig.await(account->untilStored());
  EXPECT_TRUE(rig.secrets->calls.empty());
  EXPECT_EQ(rig.defaults->stringValue(TidalAccount::accountKey), second);
}

TEST_F(TidalAccountTest, ARefusedRefreshSignsOutAndAFailedOneKeepsTheSignIn) {
  auto account = make();
  signIn(*account, grant("access-1", "refresh-1", 10));
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"error", "server"}}, 500));
  EXPECT_EQ(codeOf(rig.failureOf(account->bearer())), TidalErrorCode::badServerResponse);
  EXPECT_TRUE(rig.await(account->status())["signedIn"].get<bool>());
  rig.service.clearLog();
  EXPECT_EQ(codeOf(rig.failureOf(account->bearer())), TidalErrorCode::badServerResponse);
  EXPECT_EQ(rig.service.requests().size(), 1u) << "the next call asks again";

  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"error", "invalid_grant"}}, 400));
  EXPECT_EQ(codeOf(rig.failureOf(account->bearer())), TidalErrorCode::userAuthenticationRequired);
  rig.await(account->untilStored());
  EXPECT_EQ(rig.await(account->status()), Json({{"configured", true}, {"signedIn", false}, {"pending", false},
                                                {"canPreview", false}, {"message", "Signed out of TIDAL."}}));
  EXPECT_TRUE(rig.secrets->items.empty());
  EXPECT_FALSE(rig.defaults->contains(TidalAccount::accountKey));
  EXPECT_FALSE(rig.defaults->contains(TidalAccount::playbackKey));
  EXPECT_EQ(codeOf(rig.failureOf(account->bearer())), TidalErrorCode::userAuthenticationRequired);
}

TEST_F(TidalAccountTest, AStoredSignInIsRestoredAndRefreshedOnFirstUse) {
  rig.defaults->setString(TidalAccount::accountKey, "0F0F0F0F-0000-4000-8000-000000000001");
  rig.defaults->setString(TidalAccount::playbackKey, "0F0F0F0F-0000-4000-8000-000000000001");
  rig.secrets->items[{service, "0F0F0F0F-0000-4000-8000-000000000001"}] = "stored-refresh";
  auto account = make();
  EXPECT_EQ(rig.await(account->status()), Json({{"configured", true}, {"signedIn", true}, {"pending", false},
                                                {"canPreview", true}, {"message", "Signed in to TIDAL."}}));
  EXPECT_TRUE(rig.service.requests().empty());
  rig.service.reply("POST", "/v1/oauth2/token",
                    tokenAnswer({{"access_token", "fresh"}, {"expires_in", 3600}, {"user_id", 123456}}));
  const Json credentials = rig.await(account->playbackCredentials());
  EXPECT_EQ(credentials, Json({{"token", "fresh"}, {"clientId", signInClientID}, {"userId", "123456"}}));
  EXPECT_EQ(rig.service.requests()[0].form()[2].second, "stored-refresh");

  const Json out = rig.await(account->disconnect());
  EXPECT_EQ(out["message"], "Signed out of TIDAL.");
  rig.await(account->untilStored());
  EXPECT_TRUE(rig.secrets->items.empty());
}

TEST_F(TidalAccountTest, WithoutAWorkingSecretServiceTheSignInLastsForThisRun) {
  rig.defaults->setString(TidalAccount::accountKey, "0F0F0F0F-0000-4000-8000-000000000002");
  rig.secrets->items[{service, "0F0F0F0F-0000-4000-8000-000000000002"}] = "older-refresh";
  rig.secrets->refuseStores = true;
  auto account = make();
  EXPECT_TRUE(rig.await(account->status())["signedIn"].get<bool>()) << "the older sign-in is restored";
  Json status = signIn(*account, grant("access", "refresh", 3600));
  EXPECT_EQ(status["message"], "Signed in to TIDAL for this session.");
  EXPECT_FALSE(rig.defaults->contains(TidalAccount::accountKey));
  EXPECT_TRUE(rig.secrets->items.empty()) << "the older account's item does not outlive this sign-in";
  EXPECT_EQ(rig.await(account->bearer()), "access");

  // Stored, but not read back the same: the new item goes again.
  rig.secrets->refuseStores = false;
  rig.secrets->corruptReads = true;
  status = signIn(*account, grant("access-2", "refresh-2", 3600));
  EXPECT_EQ(status["message"], "Signed in to TIDAL for this session.");
  EXPECT_TRUE(rig.secrets->items.empty());
  EXPECT_FALSE(rig.defaults->contains(TidalAccount::accountKey));
}

TEST_F(TidalAccountTest, PlaybackNeedsThePlaybackScope) {
  auto account = make();
  signIn(*account, grant("access", "refresh", 3600));
  EXPECT_TRUE(rig.await(account->status())["canPreview"].get<bool>()) << "a sign-in without a scope may play";
  rig.clock->advance(std::chrono::hours(2));
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer(grant("again", std::nullopt)));
  rig.await(account->bearer());
  EXPECT_TRUE(rig.await(account->status())["canPreview"].get<bool>()) << "a refresh without a scope keeps it";

  rig.clock->advance(std::chrono::hours(2));
  rig.service.reply("POST", "/v1/oauth2/token",
                    tokenAnswer(grant("narrow", std::nullopt, 3600, std::string("collection.read  search.read"))));
  rig.await(account->bearer());
  EXPECT_FALSE(rig.await(account->status())["canPreview"].get<bool>());
  EXPECT_FALSE(rig.defaults->contains(TidalAccount::playbackKey));
  rig.service.clearLog();
  EXPECT_EQ(codeOf(rig.failureOf(account->playbackCredentials())), TidalErrorCode::userAuthenticationRequired);
  EXPECT_TRUE(rig.service.requests().empty());
}

TEST_F(TidalAccountTest, WithoutAClientIdNothingTouchesTheSecretService) {
  rig.defaults->setString(TidalAccount::accountKey, "0F0F0F0F-0000-4000-8000-000000000003");
  auto environment = rig.environment();
  environment.accountClientID.clear();
  auto account = TidalAccount::create(origin, environment);
  EXPECT_FALSE(rig.await(account->status())["signedIn"].get<bool>());
  rig.await(account->disconnect());
  EXPECT_TRUE(rig.secrets->calls.empty());
}

}  // namespace
}  // namespace quillmere::tidal
