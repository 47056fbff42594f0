#include <gtest/gtest.h>

#include "platform/ui/DragStrip.hpp"
#include "platform/ui/WindowGeometry.hpp"

namespace quillmere::platform {
namespace {

TEST(WindowGeometry, ANewHeightKeepsTheTopEdgeLeftEdgeAndWidth) {
  EXPECT_EQ(withHeightKeepingTop({100, 50, 420, 704}, 160), (Rect{100, 50, 420, 160}));
}

TEST(WindowGeometry, TheScreenConstraintMovesAndShrinksFramesIntoTheVisibleArea) {
  // The bottom edge is 30 + 870 = 900, so a frame 704 high can start no lower than 900 - 704 =
  // 196. Likewise a 420 wide frame can start no further right than 1280 - 420 = 860.
  const Rect screen{0, 30, 1280, 870};  // a 30-pixel panel on top
  struct Case {
    Rect frame;
    Rect expected;
  } cases[] = {
      {{100, 100, 420, 704}, {100, 100, 420, 704}},   // inside: unchanged
      {{100, 300, 420, 704}, {100, 196, 420, 704}},   // past the bottom: moved up, top not kept
      {{100, 0, 420, 704}, {100, 30, 420, 704}},      // under the panel: moved down
      {{1200, 100, 420, 704}, {860, 100, 420, 704}},  // past the right edge
      {{-50, 100, 420, 704}, {0, 100, 420, 704}},
      {{100, 100, 420, 2000}, {100, 30, 420, 870}},   // taller than the screen: shrunk
  };
  for (const auto& c : cases) EXPECT_EQ(constrainToScreen(c.frame, screen), c.expected);
  EXPECT_EQ(constrainToScreen({5, 5, 10, 10}, {}), (Rect{5, 5, 10, 10})) << "no screen: unchanged";
}

TEST(WindowGeometry, AResizeMovesTheDraggedSidesWithinTheMinimumAndMaximum) {
  const Rect start{100, 50, 420, 704};
  const Size minimum{390, 480};
  struct Case {
    const char* name;
    ResizeEdges edges;
    int dx, dy;
    std::optional<Size> maximum;
    Rect expected;
  } cases[] = {
      {"bottom right, out", {false, true, false, true}, 60, 40, std::nullopt, {100, 50, 480, 744}},
      {"right, in past the minimum", {false, true, false, false}, -100, 0, std::nullopt, {100, 50, 390, 704}},
      {"left, out: the right side stays", {true, false, false, false}, -30, 99, std::nullopt, {70, 50, 450, 704}},
      {"left, in past the minimum", {true, false, false, false}, 300, 0, std::nullopt, {130, 50, 390, 704}},
      {"top, in past the minimum: the bottom stays", {false, false, true, false}, 0, 500, std::nullopt,
       {100, 274, 420, 480}},
      {"bottom, out past a maximum", {false, false, false, true}, 0, 300, Size{0, 800}, {100, 50, 420, 800}},
  };
  for (const auto& c : cases) EXPECT_EQ(resizedFrame(start, c.edges, c.dx, c.dy, minimum, c.maximum), c.expected) << c.name;
}

TEST(DragStrip, ThePlayerAndLyricsStripsTakeTheirBandsAndLeaveTheEdgesToThePage) {
  // The expectations fix the limits: y from 5 to 29 and x from 8, all inclusive, while the right
  // limit 420 - 84 = 336 is exclusive, so 335.9 is inside and 336 is not.
  const DragStrip player{5, 29, 8, 84};
  const double width = 420;
  struct Case {
    double x, y;
    bool inside;
  } playerCases[] = {
      {8, 5, true},   {8, 29, true},  {7, 10, false},           {8, 4, false},
      {8, 30, false}, {335.9, 10, true}, {width - 84, 10, false},
  };
  for (const auto& c : playerCases) EXPECT_EQ(player.contains(c.x, c.y, width), c.inside) << c.x << "," << c.y;

  const DragStrip lyrics{5, 30, 5, 38};
  EXPECT_TRUE(lyrics.contains(5, 30, 380));
  EXPECT_FALSE(lyrics.contains(4, 10, 380));
  EXPECT_FALSE(lyrics.contains(5, 31, 380));
  // The right limit 380 - 38 = 342 is itself outside, as for the player strip.
  EXPECT_FALSE(lyrics.contains(380 - 38, 10, 380));
}

}  // namespace
}  // namespace quillmere::platform
