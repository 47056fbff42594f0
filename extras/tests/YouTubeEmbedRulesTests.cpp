// The overlay's pure rules: where it goes, what it may load, its page text.
#include <gtest/gtest.h>

#include "extras/YouTubeEmbedLayout.hpp"
#include "extras/YouTubeEmbedPage.hpp"
#include "extras/YouTubeEmbedPolicy.hpp"
#include "extras/RadioNowPlaying.hpp"

namespace quillmere::extras {
namespace {

using nlohmann::json;
using platform::NavigationAction;
using platform::NavigationDecision;
using Target = NavigationAction::Target;

json body(json rect, json viewport = json::array({0, 0, 800, 600}), json visible = true) {
  return {{"visible", visible}, {"rect", rect}, {"viewport", viewport}};
}

TEST(YouTubeEmbedLayout, TheOverlayIsClippedToRectViewportAndViewAndShownOnlyWhenMoreThanHalfShows) {
  struct Case {
    const char* name;
    json message;
    double zoom;
    std::optional<EmbedPlacement> placement;
  };
  const std::vector<Case> cases = {
      {"fully inside", body({10, 20, 300, 200}), 1, EmbedPlacement{{10, 20, 300, 200}, {10, 20, 300, 200}}},
      {"cut by the viewport's top", body({10, -40, 300, 200}, {0, 0, 800, 600}), 1,
       EmbedPlacement{{10, 0, 300, 160}, {10, -40, 300, 200}}},
      {"cut by the view's right edge", body({600, 0, 300, 200}, {0, 0, 2000, 2000}), 1,
       EmbedPlacement{{600, 0, 200, 200}, {600, 0, 300, 200}}},
      {"exactly half inside stays hidden", body({0, 500, 300, 200}), 1, std::nullopt},
      {"just over half inside", body({0, 499, 300, 200}), 1, EmbedPlacement{{0, 499, 300, 101}, {0, 499, 300, 200}}},
      {"outside", body({0, 700, 300, 200}), 1, std::nullopt},
      {"zoomed: page pixels times the zoom", body({10, 20, 300, 200}), 1.5,
       EmbedPlacement{{15, 30, 450, 300}, {15, 30, 450, 300}}},
      {"zoomed past the view", body({400, 0, 300, 200}), 2, std::nullopt},
      {"not visible", body({10, 20, 300, 200}, {0, 0, 800, 600}, false), 1, std::nullopt},
      {"visible as a number is not true", body({10, 20, 300, 200}, {0, 0, 800, 600}, 1), 1, std::nullopt},
      {"width 0", body({10, 20, 0, 200}), 1, std::nullopt},
      {"a value of 100000", body({100000, 20, 300, 200}), 1, std::nullopt},
      {"-100000", body({10, -100000, 300, 200}), 1, std::nullopt},
      {"three numbers", body({10, 20, 300}), 1, std::nullopt},
      {"a string among them", body({10, "20", 300, 200}), 1, std::nullopt},
      {"a bad viewport", body({10, 20, 300, 200}, {0, 0, -1, 600}), 1, std::nullopt},
      {"no rect", json{{"visible", true}, {"viewport", {0, 0, 800, 600}}}, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(embedPlacement(c.message, 800, 600, c.zoom), c.placement) << c.name;
}

TEST(YouTubeEmbedPolicy, TheOverlayLoadsItsPageTheVideoAndThePlayersFramesOnly) {
  OverlayNavigationContext context;
  context.referrer = "https://app.quillmere.player/";
  context.videoID = "dQw4w9WgXcQ";
  auto ask = [&](std::string url, Target target, bool link = false, bool fromMain = true) {
    NavigationAction action;
    action.url = std::move(url);
    action.target = target;
    action.userActivatedLink = link;
    action.sourceIsMainFrame = fromMain;
    return decideOverlayNavigation(action, context);
  };
  const std::string embed = "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1";
  EXPECT_EQ(ask("https://app.quillmere.player/", Target::mainFrame).decision, NavigationDecision::allow);
  EXPECT_EQ(ask(embed, Target::subframe).decision, NavigationDecision::allow);
  EXPECT_EQ(ask("https://ads.example/frame", Target::subframe, false, false).decision, NavigationDecision::allow);

  struct Refused {
    const char* name;
    std::string url;
    Target target;
    bool link;
    bool fromMain;
  };
  const std::vector<Refused> refused = {
      {"no URL", "", Target::mainFrame, false, true},
      {"the page navigating away", "https://elsewhere.example/", Target::mainFrame, false, true},
      {"the embed in the main frame", embed, Target::mainFrame, false, true},
      {"another video", "https://www.youtube-nocookie.com/embed/aaaaaaaaaaa", Target::subframe, false, true},
      {"our own page in a frame", "https://app.quillmere.player/", Target::subframe, false, false},
      {"another page of our origin in a frame", "https://app.quillmere.player/x", Target::subframe, false, false},
      {"plain http frame", "http://ads.example/frame", Target::subframe, false, false},
      {"a frame the page itself opens", "https://ads.example/frame", Target::subframe, false, true},
      {"a new window", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", Target::newWindow, false, false},
  };
  for (const auto& r : refused) {
    const auto outcome = ask(r.url, r.target, r.link, r.fromMain);
    EXPECT_EQ(outcome.decision, NavigationDecision::cancel) << r.name;
    EXPECT_FALSE(outcome.openOutside) << r.name;
  }

  // A link the person follows, in any frame or a new window, goes to their
  // browser when it is https; other links go nowhere.
  for (Target target : {Target::mainFrame, Target::subframe, Target::newWindow}) {
    const auto link = ask("https://www.youtube.com/watch?v=dQw4w9WgXcQ", target, true, false);
    EXPECT_EQ(link.decision, NavigationDecision::cancel);
    EXPECT_EQ(link.openOutside, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  }
  EXPECT_FALSE(ask("http://www.youtube.com/", Target::newWindow, true).openOutside);
  EXPECT_FALSE(ask("mailto:x@example.org", Target::newWindow, true).openOutside);

  context.videoID.reset();
  EXPECT_EQ(ask(embed, Target::subframe).decision, NavigationDecision::cancel) << "a cleared overlay loads no video";
}

TEST(YouTubeEmbedPage, OnlyTheVideoAndTheReferrerHostVary) {
  const auto page = youTubeOverlayPage("dQw4w9WgXcQ", "app.quillmere.player",
                                       platform::Url::make("https://www.youtube-nocookie.com/"),
                                       platform::Url::make("https://www.youtube.com/"));
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"referrer\" content=\"strict-origin-when-cross-origin\">"), std::string::npos);
  EXPECT_NE(page.find("src=\"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&amp;enablejsapi=1&amp;"
                      "origin=https%3a%2f%2fapp.quillmere.player\""),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("id=\"youtube-video\" title=\"YouTube video player\" allow=\"autoplay; encrypted-media; fullscreen\""),
            std::string::npos);
  EXPECT_NE(page.find("<script src=\"https://www.youtube.com/iframe_api\"></script>"), std::string::npos);
  const auto other = youTubeOverlayPage("aaaaaaaaaaa", "app.quillmere.player",
                                        platform::Url::make("https://www.youtube-nocookie.com/"),
                                        platform::Url::make("https://www.youtube.com/"));
  std::string replaced = page;
  for (std::size_t at; (at = replaced.find("dQw4w9WgXcQ")) != std::string::npos;) replaced.replace(at, 11, "aaaaaaaaaaa");
  EXPECT_EQ(replaced, other);
}

}  // namespace
}  // namespace quillmere::extras

namespace quillmere::extras {
namespace {

TEST(RadioNowPlaying, OnlyHttpStreamLinksWithAHostAndNoCredentialsAreWatched) {
  const std::string longPath(4096 - std::string("http://radio.example/").size(), 'a');
  const std::vector<std::pair<nlohmann::json, bool>> cases = {
      {"http://radio.example/stream", true},
      {"HTTPS://Radio.Example:8443/live.mp3?x=1", true},
      {"http://radio.example/" + longPath, true},
      {"http://radio.example/" + longPath + "a", false},
      {"ftp://radio.example/stream", false},
      {"http://user@radio.example/stream", false},
      {"http://user:secret@radio.example/stream", false},
      {"http:///stream", false},
      {"radio.example/stream", false},
      {"", false},
      {42, false},
      {nullptr, false},
  };
  for (const auto& [url, watched] : cases) EXPECT_EQ(RadioNowPlaying::streamUrl(url).has_value(), watched) << url.dump().substr(0, 60);
}

}  // namespace
}  // namespace quillmere::extras
