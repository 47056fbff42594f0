/*
 * Pins down which URLs count as the player's own page, how Spotify web links turn into app links,
 * and what becomes of a navigation request: allowed in place, dropped, or cancelled with a URL to
 * open outside. The first two tests call the helper functions directly, while the decision table
 * sends whole actions through decideNavigation. The context behind the table differs between rows
 * only in the answer of canOpen, so a row's outcome rests on its action and that one flag.
 */
#include <gtest/gtest.h>

#include "app/NavigationPolicy.hpp"

namespace quillmere::app {
namespace {

using platform::NavigationAction;
using platform::NavigationDecision;
using Target = NavigationAction::Target;

// Serves both as the player's origin in the context and, in most table rows, as the page the
// request comes from.
constexpr const char* origin = "http://127.0.0.1:41973/";

// canOpen ignores the URL it is asked about and returns the flag. Rows that open ordinary web or
// mail links with the flag false therefore show that those links do not depend on it.
NavigationContext context(bool spotifyInstalled) {
  NavigationContext c;
  c.origin = origin;
  c.supportEmail = "mailto:support@quillmere.app";
  c.videoEmbedHost = "www.youtube-nocookie.com";
  c.spotifyWebHost = "open.spotify.com";
  c.canOpen = [spotifyInstalled](const std::string&) { return spotifyInstalled; };
  return c;
}

TEST(NavigationPolicy, PlayerURLsShareSchemeHostAndPortWhateverThePath) {
  EXPECT_TRUE(isPlayerURL("http://127.0.0.1:41973/", origin));
  EXPECT_TRUE(isPlayerURL("http://127.0.0.1:41973/lyrics.html?x=1#y", origin));
  EXPECT_FALSE(isPlayerURL("http://127.0.0.1:41974/", origin));
  EXPECT_FALSE(isPlayerURL("https://127.0.0.1:41973/", origin));
  // localhost usually reaches the same machine, but the host must match as written; a different
  // name for the same address is not the player.
  EXPECT_FALSE(isPlayerURL("http://localhost:41973/", origin));
  // Without a port, http means port 80, which is not 41973.
  EXPECT_FALSE(isPlayerURL("http://127.0.0.1/", origin));
  // Empty and malformed text must yield false rather than throw.
  EXPECT_FALSE(isPlayerURL("", origin));
  EXPECT_FALSE(isPlayerURL("not a url", origin));
}

TEST(NavigationPolicy, SpotifyWebLinksBecomeDeepLinks) {
  // 22 letters and digits; the row with "short" in its place shows that the shape of the id is
  // checked too.
  const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
  struct Case {
    std::string url;
    // Empty means there is no app link for this URL. It is not a refusal to open it: the decision
    // table expects a clicked playlist to open at its web address even with the app installed.
    std::optional<std::string> link;
  } cases[] = {
      {"https://open.spotify.com/track/" + id, "spotify:track:" + id},
      {"https://open.spotify.com/intl-de/track/" + id, "spotify:track:" + id},
      {"https://open.spotify.com/intl-de/intl-fr/album/" + id + "/", "spotify:album:" + id},
      {"https://open.spotify.com/artist/" + id + "?si=x", "spotify:artist:" + id},
      {"https://open.spotify.com/", "spotify://"},
      {"https://open.spotify.com/intl-de", "spotify://"},
      {"https://open.spotify.com/playlist/" + id, std::nullopt},
      {"https://open.spotify.com/track/short", std::nullopt},
      {"https://open.spotify.com/track/" + id + "/extra", std::nullopt},
      {"http://open.spotify.com/track/" + id, std::nullopt},
      {"https://example.com/track/" + id, std::nullopt},
  };
  // All rows share this line, so the streamed URL is what identifies a failing one.
  for (const auto& c : cases) EXPECT_EQ(spotifyDeepLink(c.url, "open.spotify.com"), c.link) << c.url;
}

TEST(NavigationPolicy, DecisionTable) {
  const std::string embed = "https://www.youtube-nocookie.com/embed/";
  struct Case {
    const char* what;
    // In the rows below, the first flag is true for clicks and the second is false where an
    // embedded frame makes the request.
    NavigationAction action;
    bool spotifyInstalled;
    NavigationOutcome expected;
  };
  const NavigationOutcome allow{NavigationDecision::allow, {}};
  const NavigationOutcome cancel{NavigationDecision::cancel, {}};
  // Opening outside still cancels the navigation, so the web view stays where it is and the URL
  // travels in the outcome. A plain cancel has an empty URL, which means nothing is opened at all.
  auto opens = [](std::string url) { return NavigationOutcome{NavigationDecision::cancel, std::move(url)}; };
  // Neighbouring rows differ in as little as possible, so that each pins one condition. Embed ids
  // pass with 11 characters, including _ and -, and fail with 10 or 12; the http and other-host
  // rows use an 11-character id, so only the scheme or the host can be what stops them.
  const Case cases[] = {
      {"reload", {origin, Target::mainFrame, false, true, origin}, false, allow},
      {"lyrics page", {"http://127.0.0.1:41973/lyrics.html", Target::mainFrame, false, true, origin}, false, allow},
      {"another site in the main frame", {"https://example.com/", Target::mainFrame, false, true, origin}, false, cancel},
      {"support mail clicked", {"mailto:support@quillmere.app", Target::mainFrame, true, true, origin}, false,
       opens("mailto:support@quillmere.app")},
      {"other mail clicked", {"mailto:someone@example.com", Target::mainFrame, true, true, origin}, false, cancel},
      {"embed player, 11 chars", {embed + "dQw4w9WgX_-", Target::subframe, false, true, origin}, false, allow},
      {"embed player, 10 chars", {embed + "dQw4w9WgXc", Target::subframe, false, true, origin}, false, cancel},
      {"embed player, 12 chars", {embed + "dQw4w9WgXcQQ", Target::subframe, false, true, origin}, false, cancel},
      {"embed player over http", {"http://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", Target::subframe, false, true, origin},
       false, cancel},
      {"embed player, other host", {"https://www.example.com/embed/dQw4w9WgXcQ", Target::subframe, false, true, origin},
       false, cancel},
      {"https frame navigating itself", {"https://player.example/next", Target::subframe, false, false, "https://player.example/"},
       false, allow},
      {"http frame navigating itself", {"http://player.example/next", Target::subframe, false, false, "http://player.example/"},
       false, cancel},
      {"click inside an https frame", {"https://example.com/page", Target::subframe, true, false, "https://player.example/"},
       false, opens("https://example.com/page")},
      {"web link clicked", {"https://example.com/", Target::mainFrame, true, true, origin}, false, opens("https://example.com/")},
      {"spotify track, app installed", {"https://open.spotify.com/intl-de/track/4uLU6hMCjMI75M1A2tKUQC", Target::mainFrame, true, true, origin},
       true, opens("spotify:track:4uLU6hMCjMI75M1A2tKUQC")},
      {"spotify track, no app", {"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC", Target::mainFrame, true, true, origin},
       false, opens("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC")},
      {"spotify playlist, app installed", {"https://open.spotify.com/playlist/4uLU6hMCjMI75M1A2tKUQC", Target::mainFrame, true, true, origin},
       true, opens("https://open.spotify.com/playlist/4uLU6hMCjMI75M1A2tKUQC")},
      {"new window from script", {"https://example.com/", Target::newWindow, false, true, origin}, false, cancel},
      {"new window from a click", {"https://example.com/", Target::newWindow, true, true, origin}, false,
       opens("https://example.com/")},
      {"ftp link clicked", {"ftp://example.com/", Target::mainFrame, true, true, origin}, false, cancel},
      {"no URL", {"", Target::mainFrame, false, true, origin}, false, cancel},
  };
  for (const auto& c : cases) EXPECT_EQ(decideNavigation(c.action, context(c.spotifyInstalled)), c.expected) << c.what;
}

}  // namespace
}  // namespace quillmere::app
