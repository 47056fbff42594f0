// What the hidden playback page may load.
#include <gtest/gtest.h>

#include "spotify/SpotifyLocalPlayback.hpp"
#include "spotify/SpotifyPlaybackPolicy.hpp"

namespace quillmere::spotify {
namespace {

using platform::NavigationAction;
using platform::NavigationDecision;
using Target = NavigationAction::Target;

TEST(PlaybackPolicy, OnlyItsOwnPageInTheMainFrameAndSpotifysPagesInFrames) {
  const SpotifyPlaybackPolicy policy{SpotifyLocalPlayback::pageURL(), "sdk.scdn.co"};
  EXPECT_EQ(SpotifyLocalPlayback::pageURL(), "https://app.quillmere.player/spotify-player");
  struct Case {
    std::string url;
    Target target;
    NavigationDecision decision;
  };
  const auto allow = NavigationDecision::allow;
  const auto cancel = NavigationDecision::cancel;
  const Case cases[] = {
      {"https://app.quillmere.player/spotify-player", Target::mainFrame, allow},
      {"https://app.quillmere.player/spotify-player?x=1", Target::mainFrame, cancel},
      {"https://app.quillmere.player/", Target::mainFrame, cancel},
      {"https://open.spotify.com/", Target::mainFrame, cancel},
      {"https://app.quillmere.player/spotify-player", Target::newWindow, cancel},
      {"", Target::subframe, cancel},
      {"about:blank", Target::subframe, allow},
      {"about:srcdoc", Target::subframe, cancel},
      {"https://spotify.com/embed", Target::subframe, allow},
      {"https://open.spotify.com/embed", Target::subframe, allow},
      {"https://sdk.scdn.co/embedded/index.html", Target::subframe, allow},
      {"https://scdn.co/", Target::subframe, cancel},
      {"https://notspotify.com/", Target::subframe, cancel},
      {"https://spotify.com.example/", Target::subframe, cancel},
      {"http://open.spotify.com/", Target::subframe, cancel},
      {"data:text/html,hello", Target::subframe, cancel},
      {"https://app.quillmere.player/spotify-player", Target::subframe, cancel},
  };
  for (const auto& c : cases) {
    NavigationAction action;
    action.url = c.url;
    action.target = c.target;
    EXPECT_EQ(policy.decide(action), c.decision) << c.url << " " << static_cast<int>(c.target);
  }
  // A stand-in for the script's host may frame pages of its own.
  const SpotifyPlaybackPolicy standIn{SpotifyLocalPlayback::pageURL(), "127.0.0.1"};
  NavigationAction framed;
  framed.url = "https://127.0.0.1:8443/frame.html";
  framed.target = Target::subframe;
  EXPECT_EQ(standIn.decide(framed), NavigationDecision::allow);
  EXPECT_EQ(policy.decide(framed), NavigationDecision::cancel);
}

}  // namespace
}  // namespace quillmere::spotify
