// The real program, started as users start it, in a private home folder.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <regex>

#include "support/RealProgram.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
constexpr unsigned short pagePort = 41973;

using quillmere::testing::geometryOf;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;
using Program = quillmere::testing::RealProgram;

std::string run(const std::string& command) { return quillmere::testing::commandOutput(command); }

std::optional<int> httpStatus(const std::string& path) {
  const std::string out = run("curl -s -o /dev/null -m 3 -w '%{http_code}' http://127.0.0.1:" +
                              std::to_string(pagePort) + path);
  if (out.empty() || out == "000") return std::nullopt;
  return std::stoi(out);
}

TEST_F(Program, StartsServesThePageInAnUndecoratedWindowAndEndsCleanlyOnSigterm) {
  pid_t pid = start();
  ASSERT_TRUE(waitFor([] { return httpStatus("/") == 200; }));
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }));
  EXPECT_TRUE(waitFor([&] {
    auto g = geometryOf(*window);
    return g.width == 420 && g.height == 704;
  }));
  // Motif hints with decorations 0: no title bar from any window manager.
  const std::string hints = run("xprop -id " + *window + " _MOTIF_WM_HINTS");
  EXPECT_TRUE(std::regex_search(hints, std::regex("= 0x[0-9a-f]+, 0x[0-9a-f]+, 0x0\\b"))) << hints;

  // Wait until the page has painted (more than a plain background), then keep
  // a picture of it for people to look at.
  EXPECT_TRUE(waitUntilPainted(*window));
  std::this_thread::sleep_for(500ms);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  run(std::string("import -window root ") + QUILLMERE_SCREENSHOTS + "/player-window.png");

  // A double click in the drag strip toggles mini mode; the page keeps its clicks.
  auto g = geometryOf(*window);
  run("xdotool mousemove " + std::to_string(g.x + 100) + " " + std::to_string(g.y + 15) + " click --repeat 2 --delay 80 1");
  // (The page may then fit the mini height to its own layout, within 90 to 220.)
  EXPECT_TRUE(waitFor([&] {
    const int height = geometryOf(*window).height;
    return height >= 90 && height <= 220;
  }, 5s)) << geometryOf(*window).height;

  // A second launch hands its URL to this one and ends at once.
  pid_t second = start({"quillmere-spotify://callback?code=abc&state=x"});
  EXPECT_EQ(exitStatus(second, 10s), 0);
  EXPECT_EQ(httpStatus("/"), 200) << "the first instance still serves";

  kill(pid, SIGTERM);
  EXPECT_EQ(exitStatus(pid), 0);
  EXPECT_FALSE(httpStatus("/").has_value()) << "the listener is closed";
  // Shutdown left mini mode first, so the regular height is what was saved.
  const std::string text = defaultsText();
  EXPECT_TRUE(std::regex_search(text, std::regex("\"height\": *704"))) << text;
}

TEST_F(Program, ABusyPortShowsTheStartupAlertAndQuitsWhenItIsDismissed) {
  asio::io_context io;
  asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), pagePort});
  pid_t pid = start();
  std::optional<std::string> alert;
  ASSERT_TRUE(waitFor([&] { return (alert = shownWindow("^Quillmere couldn")).has_value(); }));
  EXPECT_FALSE(shownWindow("^Quillmere$").has_value()) << "no player window";
  EXPECT_FALSE(exitStatus(pid, 500ms).has_value()) << "the alert waits for the user";
  run("xdotool windowfocus --sync " + *alert + " key --clearmodifiers Return");
  EXPECT_EQ(exitStatus(pid), 0);
}

}  // namespace
}  // namespace quillmere::app
