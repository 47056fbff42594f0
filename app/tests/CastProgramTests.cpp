// The cast view of the real program, on the local network that
// with-cast-network.sh makes: the receiver is found through the Avahi daemon,
// connected from the page and given a stream link, which it fetches itself.
// The program is driven as a person drives it, by clicks and keys at the
// places the 420 x 704 player window shows them.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "corvane/tests/support/FakeReceiver.hpp"
#include "platform/runtime/Runtime.hpp"
#include "server/CastFileShare.hpp"
#include "server/PlayerServer.hpp"
#include "support/RealProgram.hpp"

extern char** environ;

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::geometryOf;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;
using CastProgram = quillmere::testing::RealProgram;

std::string run(const std::string& command) { return quillmere::testing::commandOutput(command); }

TEST_F(CastProgram, TheCastViewFindsAReceiverThroughAvahiAndCastsALinkToIt) {
  const char* address = std::getenv("QUILLMERE_CAST_ADDRESS");
  ASSERT_NE(address, nullptr) << "runs inside with-cast-network.sh";
  corvane::testing::FakeReceiver receiver(address);
  receiver.setMediaFetch(corvane::testing::FakeReceiver::MediaFetch{});

  // The stream: an MP3 shared on the network address by a server of the test's own.
  const auto mp3 = home / "stream.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=523:duration=20 '" +
                         mp3.string() + "'").c_str()), 0);
  platform::Runtime runtime(1, 2);
  asio::io_context main;
  auto server = server::PlayerServer::create(runtime, QUILLMERE_TEST_PLAYER_FOLDER, main.get_executor(), {}, 0);
  auto sharing = asio::co_spawn(main, server->shareForCast(mp3, "audio/mpeg", asio::ip::make_address(address)),
                                asio::use_future);
  while (sharing.wait_for(0s) != std::future_status::ready) {
    main.run_for(5ms);
    main.restart();
  }
  const auto share = sharing.get();
  const std::string link = *share->url;

  std::vector<std::string> publish = {"avahi-publish", "-s", "Quillmere Test Receiver", "_googlecast._tcp",
                                      std::to_string(receiver.port()), "id=quillmere-test", "fn=Living Room",
                                      "md=Fake Model"};
  std::vector<char*> publishArgv;
  for (auto& a : publish) publishArgv.push_back(a.data());
  publishArgv.push_back(nullptr);
  pid_t publisher = 0;
  ASSERT_EQ(posix_spawnp(&publisher, "avahi-publish", nullptr, nullptr, publishArgv.data(), environ), 0);
  running.push_back(publisher);

  pid_t pid = start();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }));
  ASSERT_TRUE(waitUntilPainted(*window));
  const auto g = geometryOf(*window);
  auto click = [&](int x, int y) {
    run("xdotool mousemove " + std::to_string(g.x + x) + " " + std::to_string(g.y + y) + " click 1");
  };
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  auto screenshot = [&](const std::string& name) {
    run(std::string("import -window root ") + QUILLMERE_SCREENSHOTS + "/" + name);
  };

  // The Cast view by its keyboard shortcut (a click on the status line first
  // gives the page the keyboard), then Connect on the receiver's row once
  // discovery lists it.
  click(210, 692);
  run("xdotool key alt+c");
  EXPECT_TRUE(waitFor([&] {
    click(375, 328);
    return waitFor([&] { return receiver.countOf("GET_STATUS") > 0; }, 1s);
  }, 40s)) << "the program connected to the receiver Avahi found";
  screenshot("program-cast-connected.png");

  // The link field, the link, and Return.
  EXPECT_TRUE(waitFor([&] {
    click(138, 498);
    run("xdotool key --clearmodifiers ctrl+a BackSpace");
    run("xdotool type --delay 10 '" + link + "'");
    run("xdotool key --clearmodifiers Return");
    return waitFor([&] { return receiver.countOf("LOAD") > 0; }, 3s);
  }, 30s)) << "the page sent the link";
  ASSERT_TRUE(waitFor([&] { return receiver.playerState() == "PLAYING"; }, 20s));
  const auto fetched = receiver.fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].url, link);
  EXPECT_TRUE(fetched[0].complete);
  EXPECT_TRUE(share->wasRequested());
  // The page polls the status: a moment for it to show "Playing".
  std::this_thread::sleep_for(1500ms);
  screenshot("program-cast-playing.png");

  kill(pid, SIGTERM);
  EXPECT_EQ(exitStatus(pid), 0);
  server->stopCastShare(share);
  server->stop();
}

}  // namespace
}  // namespace quillmere::app
