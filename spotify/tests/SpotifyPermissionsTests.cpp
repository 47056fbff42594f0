// Which client identifier is used, and what the person allowed it to do.
#include <gtest/gtest.h>

#include "platform/store/UserDefaults.hpp"
#include "platform/store/tests/TemporaryFolder.hpp"
#include "spotify/SpotifyPermissions.hpp"

namespace quillmere::spotify {
namespace {

using Keys = SpotifyPermissions;
const std::string client = "0123456789abcdefABCDEF";

class Permissions : public ::testing::Test {
 protected:
  SpotifyPermissions with(std::optional<std::string> bundled = std::nullopt) { return SpotifyPermissions(defaults, bundled); }
  platform::testing::TemporaryFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(folder.path());
};

TEST_F(Permissions, NothingIsGrantedWithoutAClientIdentifier) {
  auto permissions = with();
  defaults->setString(Keys::streamingKey, client);
  EXPECT_EQ(permissions.clientID(), std::nullopt);
  EXPECT_FALSE(permissions.canStream(std::nullopt));
  EXPECT_FALSE(permissions.canReadLibrary(std::nullopt));
  EXPECT_FALSE(permissions.canReadDiscovery(std::nullopt));
  EXPECT_FALSE(permissions.canStream(std::string("streaming"))) << "a scope without a client counts for nothing";
}

TEST_F(Permissions, TheBuiltInClientWinsEvenUncheckedAndAChangedOneRevokesWhatWasRemembered) {
  defaults->setString(Keys::clientIDKey, client);
  EXPECT_EQ(with().clientID(), client);
  EXPECT_EQ(with("not a valid id!").clientID(), "not a valid id!") << "taken as built; the sign-in refuses it";

  defaults->setString(Keys::streamingKey, client);
  defaults->setStringList(Keys::editScopesKey, {"user-library-modify"});
  EXPECT_TRUE(with().canStream(std::nullopt));
  EXPECT_EQ(with().grantedEditScopes(std::nullopt), std::set<std::string>{"user-library-modify"});
  auto changed = with("ZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_FALSE(changed.canStream(std::nullopt)) << "remembered for another client identifier";
  EXPECT_TRUE(changed.grantedEditScopes(std::nullopt).empty());
}

TEST_F(Permissions, AHeldTokensScopeAloneDecides) {
  defaults->setString(Keys::clientIDKey, client);
  defaults->setString(Keys::streamingKey, client);
  auto permissions = with();
  struct Case {
    std::string scope;
    bool stream, library, discovery;
    std::set<std::string> edits;
  };
  const Case cases[] = {
      {"streaming  user-library-read", true, true, false, {}},
      {"user-top-read", false, false, false, {}},
      {"user-top-read user-read-recently-played", false, false, true, {}},
      {"playlist-modify-public user-library-modify streaming", true, false, false,
       {"playlist-modify-public", "user-library-modify"}},
      {"", false, false, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissions.canStream(c.scope), c.stream) << c.scope;
    EXPECT_EQ(permissions.canReadLibrary(c.scope), c.library) << c.scope;
    EXPECT_EQ(permissions.canReadDiscovery(c.scope), c.discovery) << c.scope;
    EXPECT_EQ(permissions.grantedEditScopes(c.scope), c.edits) << c.scope;
  }
}

TEST_F(Permissions, RememberingAScopeAndRememberingNone) {
  auto permissions = with();
  defaults->setString(Keys::clientIDKey, client);
  defaults->setString(Keys::libraryKey, client);
  defaults->setString(Keys::discoveryKey, client);
  permissions.rememberPermissions(std::string("streaming playlist-modify-public"), client);
  EXPECT_EQ(defaults->stringValue(Keys::streamingKey), client);
  EXPECT_FALSE(defaults->contains(Keys::libraryKey));
  EXPECT_FALSE(defaults->contains(Keys::discoveryKey));
  EXPECT_EQ(defaults->stringListValue(Keys::editScopesKey), std::vector<std::string>{"playlist-modify-public"});

  defaults->setString(Keys::discoveryKey, client);
  permissions.rememberPermissions(std::nullopt, client);
  EXPECT_EQ(defaults->stringValue(Keys::streamingKey), client);
  EXPECT_EQ(defaults->stringValue(Keys::libraryKey), client);
  EXPECT_EQ(defaults->stringValue(Keys::discoveryKey), client) << "untouched without a scope";
  EXPECT_EQ(defaults->stringListValue(Keys::editScopesKey), std::vector<std::string>{"playlist-modify-public"});

  permissions.rememberPermissions(std::string("user-top-read user-read-recently-played user-library-modify"), client);
  EXPECT_EQ(defaults->stringValue(Keys::discoveryKey), client);
  EXPECT_FALSE(defaults->contains(Keys::streamingKey));
  EXPECT_EQ(defaults->stringListValue(Keys::editScopesKey), std::vector<std::string>{"user-library-modify"});

  const auto record = permissions.signInPermissions(true, std::nullopt);
  EXPECT_EQ(record, (nlohmann::json{{"persistent", true},
                                    {"canStream", false},
                                    {"canReadLibrary", false},
                                    {"canReadDiscovery", true},
                                    {"canEditPlaylists", false},
                                    {"canLike", true}}));
}

TEST(SpotifyID, TwentyTwoAsciiLettersOrDigits) {
  EXPECT_TRUE(SpotifyPermissions::isSpotifyID("4uLU6hMCjMI75M1A2tKUQC"));
  for (const char* refused : {"4uLU6hMCjMI75M1A2tKUQ", "4uLU6hMCjMI75M1A2tKUQCx", "4uLU6hMCjMI75M1A2tKUQ_",
                              "4uLU6hMCjMI75M1A2tKU\u00e9", ""}) {
    EXPECT_FALSE(SpotifyPermissions::isSpotifyID(refused)) << refused;
  }
}

}  // namespace
}  // namespace quillmere::spotify
