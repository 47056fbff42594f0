// The pieces of the authorization request and of its answer.
#include <gtest/gtest.h>

#include "spotify/SpotifyAuthorization.hpp"
#include "spotify/SpotifyPermissions.hpp"
#include "spotify/SpotifyTokenEndpoint.hpp"

namespace quillmere::spotify {
namespace {

using namespace authorization;

TEST(Authorization, ClientIdentifiersAreSixteenToSixtyFourLettersOrDigits) {
  EXPECT_TRUE(isClientID(std::string(16, 'a')));
  EXPECT_TRUE(isClientID(std::string(64, '7')));
  for (const std::string& refused : {std::string(15, 'a'), std::string(65, 'a'), std::string("0123456789abcdef-"),
                                     std::string("0123456789abcde\u00e9"), std::string()}) {
    EXPECT_FALSE(isClientID(refused)) << refused;
  }
}

TEST(Authorization, TheScopeIsTheFixedTextThenTheSortedExtras) {
  EXPECT_EQ(requestedScope({}), SpotifyPermissions::fixedScopeText);
  std::set<std::string> all = SpotifyPermissions::editScopes();
  all.insert(SpotifyPermissions::discoveryScopes().begin(), SpotifyPermissions::discoveryScopes().end());
  const std::string scope = requestedScope(all);
  const std::string tail =
      " playlist-modify-private playlist-modify-public user-library-modify user-read-recently-played user-top-read";
  ASSERT_GT(scope.size(), tail.size());
  EXPECT_EQ(scope.substr(scope.size() - tail.size()), tail);
}

TEST(Authorization, TheAuthorizeUrlCarriesItsItemsInOrderStrictlyEncoded) {
  auto url = authorizeUrl(platform::Url::make("https://accounts.example/authorize"), "client1234567890",
                          "http://127.0.0.1:41973/spotify/callback", "st-ate_", "chal", "a b");
  EXPECT_EQ(url.text(),
            "https://accounts.example/authorize?client_id=client1234567890&response_type=code&redirect_uri=http%3a%2f%"
            "2f127.0.0.1%3a41973%2fspotify%2fcallback&state=st-ate_&code_challenge_method=S256&code_challenge=chal&"
            "scope=a%20b");
}

TEST(Authorization, OnlyTheAnswerToThePendingSignInIsAccepted) {
  const std::string loopback = "http://127.0.0.1:41973/spotify/callback";
  const std::string custom(customRedirect);
  struct Case {
    std::string url;
    const std::string* redirect;
    bool accepted;
  };
  const Case cases[] = {
      {loopback + "?code=c&state=S", &loopback, true},
      {loopback + "?state=S&error=access_denied", &loopback, true},
      {loopback + "/?code=c&state=S", &loopback, false},
      {"http://127.0.0.1:41974/spotify/callback?code=c&state=S", &loopback, false},
      {"https://127.0.0.1:41973/spotify/callback?code=c&state=S", &loopback, false},
      {"http://localhost:41973/spotify/callback?code=c&state=S", &loopback, false},
      {loopback + "?code=c&state=S&state=S", &loopback, false},
      {loopback + "?code=c&state=T", &loopback, false},
      {loopback + "?code=c&state", &loopback, false},
      {loopback + "?code=c", &loopback, false},
      {loopback, &loopback, false},
      {"http://me@127.0.0.1:41973/spotify/callback?code=c&state=S", &loopback, false},
      {"http://me:pw@127.0.0.1:41973/spotify/callback?code=c&state=S", &loopback, false},
      {loopback + "?code=c&state=S#x", &loopback, false},
      {custom + "?code=c&state=S", &custom, true},
      {custom + "/?code=c&state=S", &custom, true},
      {custom + "/other?code=c&state=S", &custom, false},
      {"quillmere-spotify://elsewhere?code=c&state=S", &custom, false},
      {"quillmere-spotify:callback?code=c&state=S", &custom, false},
      {"not a url", &custom, false},
  };
  for (const auto& c : cases) EXPECT_EQ(answersSignIn(c.url, *c.redirect, "S"), c.accepted) << c.url;
}

TEST(Authorization, TheCodeIsTheOneNonEmptyCodeItem) {
  EXPECT_EQ(authorizationCode("quillmere-spotify://callback?code=abc&state=S"), "abc");
  for (const char* none : {"quillmere-spotify://callback?error=access_denied&state=S",
                           "quillmere-spotify://callback?code=&state=S", "quillmere-spotify://callback?code&state=S",
                           "quillmere-spotify://callback?code=a&code=b&state=S"}) {
    EXPECT_EQ(authorizationCode(none), std::nullopt) << none;
  }
}

TEST(TokenForm, ValuesAreEscapedButForLettersDigitsAndFourMarks) {
  EXPECT_EQ(formBody({{"grant_type", "refresh_token"}, {"refresh_token", "a b+c/d\u00e9-._~"}}),
            "grant_type=refresh_token&refresh_token=a%20b%2Bc%2Fd%C3%A9-._~");
}

}  // namespace
}  // namespace quillmere::spotify
