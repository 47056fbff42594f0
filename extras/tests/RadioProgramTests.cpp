// The real program, started as people start it, plays a station from a local
// icecast2 in its Radio view, added and started with the mouse and keyboard.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/tests/support/RealProgram.hpp"
#include "support/RadioServers.hpp"

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::commandOutput;
using quillmere::testing::geometryOf;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;

int listenersOf(const testing::IcecastStation& station) {
  const std::string stats = testing::plainGet(station.port(), "/admin/listclients?mount=/live.mp3",
                                              "Authorization: Basic YWRtaW46YWRtaW4tcHc=\r\n");
  int count = 0;
  for (std::size_t at = 0; (at = stats.find("<listener>", at)) != std::string::npos; ++at) ++count;
  return count;
}

class RadioProgram : public quillmere::testing::RealProgram {};

TEST_F(RadioProgram, TheRadioViewPlaysAStationFromIcecastWithItsTitle) {
  testing::IcecastStation station;
  ASSERT_TRUE(station.waitUntilLive(30s));
  ASSERT_TRUE(station.setTitle("Nina - Blue Hour"));

  const pid_t pid = start();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }, 30s));
  ASSERT_TRUE(waitUntilPainted(*window));
  std::this_thread::sleep_for(1s);
  const auto g = geometryOf(*window);
  auto click = [&](int x, int y) {
    commandOutput("xdotool mousemove " + std::to_string(g.x + x) + " " + std::to_string(g.y + y) + " click 1");
    std::this_thread::sleep_for(1s);
  };
  click(210, 692);  // the status line: the page takes the keyboard
  commandOutput("xdotool key alt+r");  // the Radio view
  std::this_thread::sleep_for(1s);
  click(362, 260);  // Add Station…: the name field takes the focus
  commandOutput("xdotool type --delay 20 'Local Icecast'");
  commandOutput("xdotool key Tab");
  commandOutput("xdotool type --delay 10 '" + station.streamUrl() + "'");
  commandOutput("xdotool key Return");
  std::this_thread::sleep_for(1s);
  click(80, 305);  // the new station's row

  // Two listeners: the page's audio, and the program's own title connection.
  EXPECT_TRUE(waitFor([&] { return listenersOf(station) == 2; }, 30s)) << listenersOf(station);
  std::this_thread::sleep_for(3s);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  commandOutput(std::string("import -window root ") + QUILLMERE_SCREENSHOTS + "/program-radio.png");

  kill(pid, SIGTERM);
  EXPECT_EQ(exitStatus(pid), 0);
  EXPECT_TRUE(waitFor([&] { return listenersOf(station) == 0; }, 15s)) << "both connections end with the program";
}

}  // namespace
}  // namespace quillmere::extras
