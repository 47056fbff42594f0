#include "platform/net/ServiceUrl.hpp"
#include "platform/net/Url.hpp"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

TEST(Url, ParsesAbsoluteUrlsIntoParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port, effectivePort;
    const char* path;
    std::optional<std::string> query, fragment;
  };
  // The scheme is lower-cased but the host keeps its case. The effective port falls back to 443 or
  // 80 for https and http, and stays empty for an unknown scheme. The path is decoded and its dot
  // segments resolved, and a missing path reads as "/".
  const Case cases[] = {
      {"http://127.0.0.1:41973/", "http", "127.0.0.1", 41973, 41973, "/", std::nullopt, std::nullopt},
      {"HTTPS://Api.Example.com/v1/me?limit=50#top", "https", "Api.Example.com", std::nullopt, 443, "/v1/me",
       "limit=50", "top"},
      {"https://[::1]:8443/a%20b", "https", "[::1]", 8443, 8443, "/a b", std::nullopt, std::nullopt},
      {"quillmere-spotify://callback?code=x", "quillmere-spotify", "callback", std::nullopt, std::nullopt, "/",
       "code=x", std::nullopt},
      {"http://host/a/./b/../c", "http", "host", std::nullopt, 80, "/a/c", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    // Stops the test on failure, because the checks below dereference url.
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->effectivePort(), c.effectivePort) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->encodedQuery(), c.query) << c.text;
    EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    // Compared with its own text rather than the input, which parsing may normalise.
    EXPECT_EQ(Url::parse(url->text())->text(), url->text()) << c.text;
  }
}

TEST(Url, CredentialsBeforeTheHostAreVisible) {
  auto both = Url::make("http://someone:secret@127.0.0.1:41973/spotify/callback");
  EXPECT_EQ(both.user(), "someone");
  EXPECT_EQ(both.password(), "secret");
  auto userOnly = Url::make("quillmere-spotify://me@callback?state=x");
  EXPECT_EQ(userOnly.user(), "me");
  EXPECT_EQ(userOnly.password(), std::nullopt);
  auto none = Url::make("quillmere-spotify://callback?state=x");
  EXPECT_EQ(none.user(), std::nullopt);
  EXPECT_EQ(none.password(), std::nullopt);
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (std::string text : std::vector<std::string>{"", "/relative/path", "no scheme", "http://exa mple.com/", "https://host/a b",
                           "quillmere-spotify:callback", "http://host:99999/", std::string("http://host/\0x", 14)})
    EXPECT_EQ(Url::parse(text), std::nullopt) << text;
  EXPECT_THROW(Url::make("::"), UrlError);
}

TEST(Url, QueryItemsAreDecodedAndEveryAddedByteIsEncoded) {
  auto url = Url::make("https://accounts.example.com/authorize?a=1&flag&b=x%20y+z&=empty&c=");
  // An item without "=" has no value, while "c=" has an empty one. A "+" stays a plus and is not
  // read as a space, and an empty name is kept.
  EXPECT_EQ(url.queryItems(), (std::vector<QueryItem>{
                                  {"a", "1"}, {"flag", std::nullopt}, {"b", "x y+z"}, {"", "empty"}, {"c", ""}}));
  EXPECT_EQ(url.queryValue("b"), "x y+z");
  // An item without a value and a missing item look the same here; queryItems() tells them apart.
  EXPECT_EQ(url.queryValue("flag"), std::nullopt);
  EXPECT_EQ(url.queryValue("missing"), std::nullopt);

  // The state value holds the characters that would otherwise split the query or start the
  // fragment. Text outside ASCII is escaped byte by byte, so "é" becomes %c3%a9.
  const std::vector<QueryItem> items = {
      {"redirect_uri", "http://127.0.0.1:41973/spotify/callback"},
      {"scope", "user-read-private playlist-modify"},
      {"state", "a&b=c#d?e+f%g"},
      {"é", "✓"},
      {"bare", std::nullopt},
  };
  url.setQueryItems(items);
  // libcurl prints escapes in lower case; RFC 3986 makes both cases equal.
  EXPECT_EQ(url.text(),
            "https://accounts.example.com/authorize?redirect_uri=http%3a%2f%2f127.0.0.1%3a41973%2fspotify%2fcallback"
            "&scope=user-read-private%20playlist-modify&state=a%26b%3dc%23d%3fe%2bf%25g&%c3%a9=%e2%9c%93&bare");
  EXPECT_EQ(Url::make(url.text()).queryItems(), items);

  // The "&" and "=" belong to the value, so the count must grow by one, not two.
  url.appendQueryItem("x", "1&y=2");
  EXPECT_EQ(url.queryItems().size(), items.size() + 1);
  EXPECT_EQ(url.queryValue("x"), "1&y=2");
  // An empty list removes the query altogether.
  url.setQueryItems({});
  EXPECT_EQ(url.encodedQuery(), std::nullopt);
}

// A slash in the component is escaped instead of starting a new segment, and ".." is escaped so
// that it cannot climb to the parent. A trailing slash on the base is not doubled, and an existing
// query stays behind the path.
TEST(Url, AppendedPathComponentsStayOneSegment) {
  struct Case {
    const char* base;
    const char* component;
    const char* text;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "playlists", "https://api.example.com/v1/playlists"},
      {"https://api.example.com/v1/", "a b/c?d#e", "https://api.example.com/v1/a%20b%2fc%3fd%23e"},
      {"https://api.example.com", "..", "https://api.example.com/%2e%2e"},
      {"https://api.example.com/v1?keep=1", "x", "https://api.example.com/v1/x?keep=1"},
  };
  for (const auto& c : cases) {
    auto url = Url::make(c.base);
    url.appendPathComponent(c.component);
    EXPECT_EQ(url.text(), c.text) << c.component;
  }
  auto url = Url::make("https://h/p");
  url.setFragment("a b#c");
  EXPECT_EQ(url.text(), "https://h/p#a%20b%23c");
  EXPECT_EQ(url.fragment(), "a b#c");
}

TEST(Url, PercentCodingRoundTripsAndRefusesBadEscapes) {
  std::string all;
  // Covers every byte value, zero included; the counter is an int because a char could not reach
  // 256.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(percentDecode(percentEncode(all)), all);
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  // Cut-off escapes and a non-hex digit refuse the whole text, even after a valid start as in
  // "a%1".
  for (const char* bad : {"%", "%4", "%G1", "a%1"}) EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

TEST(ServiceUrl, HttpsAnywhereAndPlainHttpOnlyToLoopback) {
  struct Case {
    const char* setting;
    const char* url;  // null: refused
  };
  const Case cases[] = {
      {"api.example.com", "https://api.example.com/"},
      {"https://accounts.example.com", "https://accounts.example.com/"},
      {"https://example.com:8443/base/", "https://example.com:8443/base/"},
      {"http://127.0.0.1:41000/", "http://127.0.0.1:41000/"},
      {"http://127.8.9.1/", "http://127.8.9.1/"},
      {"http://localhost:9/", "http://localhost:9/"},
      {"http://[::1]:9/", "http://[::1]:9/"},
      {"http://api.example.com/", nullptr},
      {"http://128.0.0.1/", nullptr},
      {"http://127.0.0.1.example.com/", nullptr},
      {"ftp://example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"https://user:secret@example.com/", nullptr},
      {"https://example.com/?x=1", nullptr},
      {"https://example.com/#top", nullptr},
      {"", nullptr},
      {"exa mple.com", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = serviceUrl(c.setting);
    if (!c.url) {
      EXPECT_FALSE(url) << c.setting;
    } else {
      ASSERT_TRUE(url) << c.setting;
      EXPECT_EQ(url->text(), c.url) << c.setting;
    }
  }
}

TEST(Url, ReferencesResolveAgainstABaseAndCredentialsAreSeen) {
  const auto base = Url::make("http://127.0.0.1:41973/");
  struct Case {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"/library-1/track/abc", "http://127.0.0.1:41973/library-1/track/abc"},
      {"folders-2/track/x?y=1", "http://127.0.0.1:41973/folders-2/track/x?y=1"},
      {"https://radio.example/live.aac", "https://radio.example/live.aac"},
      {"//radio.example/a.mp3", "http://radio.example/a.mp3"},
  };
  for (const auto& c : cases) {
    const auto url = base.resolve(c.reference);
    ASSERT_TRUE(url.has_value()) << c.reference;
    EXPECT_EQ(url->text(), c.resolved);
  }
  EXPECT_FALSE(base.resolve("http://exa mple.com/").has_value());
  EXPECT_TRUE(Url::make("http://user@radio.example/").hasCredentials());
  EXPECT_TRUE(Url::make("http://:secret@radio.example/").hasCredentials());
  EXPECT_FALSE(Url::make("http://radio.example/").hasCredentials());
}

}  // namespace
}  // namespace quillmere::platform
