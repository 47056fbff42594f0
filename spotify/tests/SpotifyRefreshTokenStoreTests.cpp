// The refresh token's item: saved under a fresh account each time, the
// previous one deleted only once the new one reads back.
#include <gtest/gtest.h>

#include <regex>

#include "platform/runtime/tests/RunToEnd.hpp"
#include "platform/store/UserDefaults.hpp"
#include "platform/store/tests/TemporaryFolder.hpp"
#include "spotify/SpotifyRefreshTokenStore.hpp"
#include "tests/support/FakeSecretStore.hpp"

namespace quillmere::spotify {
namespace {

using testing::FakeSecretStore;
const std::string service = "app.quillmere.player.spotify";

using quillmere::testing::runToEnd;

class RefreshTokens : public ::testing::Test {
 protected:
  std::string current() const { return defaults->stringValue(SpotifyRefreshTokenStore::accountKey).value_or("absent"); }
  std::optional<std::string> held(const std::string& account) const {
    auto found = secrets->items.find({service, account});
    return found == secrets->items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  bool replace(std::optional<std::string> token, std::optional<std::string> previous, bool wanted = true) {
    return runToEnd(store.replace(std::move(token), std::move(previous), [wanted] { return wanted; }));
  }

  platform::testing::TemporaryFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(folder.path());
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  SpotifyRefreshTokenStore store{secrets, defaults, service};
};

TEST_F(RefreshTokens, ASaveTakesAFreshAccountAndOnlyThenDeletesThePreviousItem) {
  secrets->items[{service, "OLD"}] = "old-token";
  ASSERT_TRUE(replace("new-token", "OLD"));
  EXPECT_TRUE(std::regex_match(current(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << current();
  EXPECT_EQ(held(current()), "new-token");
  EXPECT_EQ(held("OLD"), std::nullopt);
  const auto& calls = secrets->calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "store " + current());
  EXPECT_EQ(calls[1], "read " + current()) << "read back without asking";
  EXPECT_EQ(calls[2], "remove OLD");

  const std::string first = current();
  ASSERT_TRUE(replace("new-token", first));
  EXPECT_NE(current(), first) << "every save draws a new account";
}

TEST_F(RefreshTokens, AFailedReSaveKeepsTheItemThatHoldsTheSameToken) {
  secrets->items[{service, "KEPT"}] = "the-token";
  defaults->setString(SpotifyRefreshTokenStore::accountKey, "KEPT");
  secrets->storesFail = true;
  EXPECT_FALSE(replace("the-token", "KEPT"));
  EXPECT_EQ(current(), "KEPT");
  EXPECT_EQ(held("KEPT"), "the-token");

  secrets->storesFail = false;
  secrets->storesGarbled = true;
  EXPECT_FALSE(replace("the-token", "KEPT"));
  EXPECT_EQ(current(), "KEPT");
  EXPECT_EQ(secrets->accounts(service).size(), 1u) << "the item that read back wrong is gone";
}

TEST_F(RefreshTokens, AFailedSaveOfAnotherTokenOrOfNoneLeavesNoItemCurrent) {
  secrets->items[{service, "OLD"}] = "replaced-sign-in";
  secrets->storesFail = true;
  EXPECT_FALSE(replace("new-token", "OLD"));
  EXPECT_EQ(current(), "");
  EXPECT_TRUE(secrets->items.empty()) << "an item of a replaced sign-in is not kept";

  secrets->storesFail = false;
  secrets->items[{service, "OLD"}] = "replaced-sign-in";
  EXPECT_FALSE(replace(std::string(), "OLD"));
  EXPECT_EQ(current(), "");
  EXPECT_TRUE(secrets->items.empty());
  EXPECT_EQ(secrets->calls.back(), "remove OLD");
}

TEST_F(RefreshTokens, ASaveNoLongerWantedLeavesNothingBehind) {
  secrets->items[{service, "OLD"}] = "old";
  defaults->setString(SpotifyRefreshTokenStore::accountKey, "OLD");
  EXPECT_FALSE(replace("new-token", "OLD", false));
  EXPECT_EQ(current(), "OLD");
  EXPECT_EQ(secrets->accounts(service), std::vector<std::string>{"OLD"});
}

TEST_F(RefreshTokens, TheAccountFallsBackToTheClientIdentifierOnlyWhenTheKeyIsAbsent) {
  EXPECT_EQ(store.credentialAccount(), std::nullopt);
  defaults->setString("SpotifyClientID", "0123456789abcdef");
  EXPECT_EQ(store.credentialAccount(), "0123456789abcdef");
  defaults->setString(SpotifyRefreshTokenStore::accountKey, "");
  EXPECT_EQ(store.credentialAccount(), std::nullopt);
  defaults->setString(SpotifyRefreshTokenStore::accountKey, "ACCOUNT");
  EXPECT_EQ(store.credentialAccount(), "ACCOUNT");
}

TEST_F(RefreshTokens, ARotationRewritesTheCurrentItemOrMovesToANewOne) {
  secrets->items[{service, "CURRENT"}] = "first";
  defaults->setString(SpotifyRefreshTokenStore::accountKey, "CURRENT");
  runToEnd(store.rotate("second", [] { return true; }));
  EXPECT_EQ(current(), "CURRENT");
  EXPECT_EQ(held("CURRENT"), "second");

  secrets->updatesFail = true;
  runToEnd(store.rotate("third", [] { return true; }));
  EXPECT_NE(current(), "CURRENT");
  EXPECT_EQ(held(current()), "third");
  EXPECT_EQ(held("CURRENT"), std::nullopt);
  EXPECT_TRUE(runToEnd(store.remove("NOBODY"))) << "nothing to delete is success";
}

}  // namespace
}  // namespace quillmere::spotify
