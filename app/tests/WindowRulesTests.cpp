/*
 * Covers the window logic that works on plain values: reading the messages a page sends, limiting
 * window heights, and placing the lyrics window. Unknown messages and unusable heights give an
 * empty result instead of an error, so a caller has to test the result before using it. No window
 * is created here; screens and frames are passed in as rectangles or heights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/LyricsWindow.hpp"
#include "app/MiniModeGeometry.hpp"
#include "app/WindowCommand.hpp"

namespace quillmere::app {
namespace {

using nlohmann::json;

TEST(WindowCommand, BodiesAreReadInOrderAndAnythingElseIsIgnored) {
  EXPECT_EQ(std::get<MiniHeight>(*parseWindowCommand(json{{"miniHeight", 120.5}})).height, 120.5);
  // A second key is tolerated beside miniHeight when its value is a number too; the ignored list
  // shows that a string there rejects the whole message.
  EXPECT_EQ(std::get<MiniHeight>(*parseWindowCommand(json{{"miniHeight", 120}, {"other", 3}})).height, 120);
  EXPECT_TRUE(std::get<EqualizerVisible>(*parseWindowCommand(json{{"equalizerVisible", true}})).visible);
  const std::pair<const char*, WindowAction> strings[] = {
      {"toggleMiniMode", WindowAction::toggleMiniMode}, {"minimize", WindowAction::minimize},
      {"close", WindowAction::close},                   {"toggleSystemAudio", WindowAction::toggleSystemAudio},
      {"openLyrics", WindowAction::openLyrics},
  };
  for (const auto& [text, action] : strings) EXPECT_EQ(std::get<WindowAction>(*parseWindowCommand(text)), action);

  // Matching is strict about type and case: 1 is not true, "Close" is not "close", and
  // equalizerVisible must stand alone.
  const json ignored[] = {
      json{{"miniHeight", 120}, {"label", "x"}},     // a string beside the number
      json{{"miniHeight", nullptr}},                  // what NaN and Infinity become in JSON
      json{{"equalizerVisible", true}, {"n", 1}},
      json{{"equalizerVisible", 1}},
      json::object(), json{{"other", 1}}, "Close", "", json::array({"close"}), 42, nullptr,
  };
  for (const auto& body : ignored) EXPECT_FALSE(parseWindowCommand(body)) << body.dump();

  EXPECT_TRUE(isLyricsClose("close"));
  EXPECT_FALSE(isLyricsClose("Close"));
  EXPECT_FALSE(isLyricsClose(json{{"action", "close"}}));
}

TEST(MiniModeGeometry, MiniHeightsStayWithinBoundsAndSkipTheCurrentHeight) {
  const double inf = std::numeric_limits<double>::infinity();
  // Both bounds, 90 and 220, are themselves allowed.
  EXPECT_EQ(MiniModeGeometry::miniHeight(90, 160), 90);
  EXPECT_EQ(MiniModeGeometry::miniHeight(220, 160), 220);
  EXPECT_FALSE(MiniModeGeometry::miniHeight(89.9, 160));
  EXPECT_FALSE(MiniModeGeometry::miniHeight(220.1, 160));
  EXPECT_FALSE(MiniModeGeometry::miniHeight(inf, 160));
  // Every ordered comparison with NaN is false, so a check written as "reject if below or above"
  // would let it through.
  EXPECT_FALSE(MiniModeGeometry::miniHeight(std::nan(""), 160));
  // Asking for the height the window already has gives nothing, so no resize follows.
  EXPECT_FALSE(MiniModeGeometry::miniHeight(160, 160));
}

TEST(MiniModeGeometry, TheEqualizerRaisesTheMinimumWithinTheScreen) {
  EXPECT_EQ(MiniModeGeometry::minimumHeight(false, 900), 480);
  EXPECT_EQ(MiniModeGeometry::minimumHeight(true, 900), 590);
  // The equalizer's 590 is limited to the screen height, but the result never drops below the
  // regular 480: a 450 screen gives 480, and a 520 screen gives 520.
  EXPECT_EQ(MiniModeGeometry::minimumHeight(true, 450), 480);
  EXPECT_EQ(MiniModeGeometry::minimumHeight(true, 520), 520);
  EXPECT_EQ(MiniModeGeometry::minimumHeight(true, std::nullopt), 590);
}

TEST(LyricsWindowPlacement, BesideThePlayerWithTopsLevelThenOnTheScreen) {
  const platform::Rect player{100, 80, 420, 704};
  // The left edge is the player's right edge plus a gap of 12: 100 + 420 + 12 = 532. The top is
  // the player's own, 80.
  EXPECT_EQ(defaultLyricsFrame(player, platform::Rect{0, 0, 1280, 900}), (platform::Rect{532, 80, 380, 440}));
  // Beside this player the window would start at 1232 and end at 1612, past the screen's 1280, so
  // it moves left to 1280 - 380 = 900 and overlaps the player.
  EXPECT_EQ(defaultLyricsFrame({800, 80, 420, 704}, platform::Rect{0, 0, 1280, 900}), (platform::Rect{900, 80, 380, 440}))
      << "moved back onto the screen";
}

}  // namespace
}  // namespace quillmere::app
