// One watched stream against local radio servers: Debian's icecast2 fed by
// ffmpeg, and a scripted server for what icecast never does.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

#include "extras/RadioMetadataConnection.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "support/RadioServers.hpp"

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedRadioServer;

// One watch running on a strand of a real runtime, its titles collected.
class Watch {
 public:
  Watch(platform::Runtime& runtime, const std::string& url, RadioWatchTiming timing = {}) {
    auto client = std::make_shared<platform::HttpClient>(runtime.makeStrand());
    auto task = RadioMetadataConnection::watch(client, platform::Url::make(url), timing,
                                               [this](const std::string& title) {
                                                 std::lock_guard lock(mutex_);
                                                 titles_.push_back(title);
                                                 changed_.notify_all();
                                               });
    task_ = platform::spawn(runtime.makeStrand(), std::move(task), [this](std::exception_ptr) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~Watch() {
    task_.cancel();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return ended_; });
  }
  bool waitForTitles(std::size_t count, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return titles_.size() >= count; });
  }
  bool waitForEnd(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> titles_;
  bool ended_ = false;
  platform::TaskHandle task_;
};

TEST(RadioMetadataConnection, TitlesFromIcecastArriveInOrderAsTheStationChangesThem) {
  testing::IcecastStation station;
  ASSERT_TRUE(station.waitUntilLive(30s)) << "icecast2 with its ffmpeg source did not come up";
  ASSERT_TRUE(station.setTitle("Nina - Morning"));
  platform::Runtime runtime(2, 1);
  Watch watch(runtime, station.streamUrl());
  ASSERT_TRUE(watch.waitForTitles(1)) << "no title within 30 s";
  ASSERT_TRUE(station.setTitle("Nina - Noon \xc3\xa9t\xc3\xa9"));
  ASSERT_TRUE(watch.waitForTitles(2));
  ASSERT_TRUE(station.setTitle("Nina - Evening"));
  ASSERT_TRUE(watch.waitForTitles(3));
  EXPECT_EQ(watch.titles(),
            (std::vector<std::string>{"Nina - Morning", "Nina - Noon \xc3\xa9t\xc3\xa9", "Nina - Evening"}));
}

TEST(RadioMetadataConnection, AnOldIcyStatusLineWorksAndOnlyChangedTitlesAreHandedOn) {
  ScriptedRadioServer server([](ScriptedRadioServer::Connection& connection, const std::string&) {
    connection.write("ICY 200 OK\r\nicy-name: Old Station\r\nicy-metaint: \t64 \r\n\r\n");
    connection.write(testing::icyStream(64, {"A", "A", "B", "", "A"}));
    connection.waitForClientClose(30s);
  });
  platform::Runtime runtime(2, 1);
  Watch watch(runtime, server.url());
  ASSERT_TRUE(watch.waitForTitles(4));
  EXPECT_EQ(watch.titles(), (std::vector<std::string>{"A", "B", "", "A"}));
  const auto head = server.requests().at(0);
  EXPECT_EQ(head.rfind("GET /stream HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nIcy-MetaData: 1\r\n"), std::string::npos) << head;
  for (const char* never : {"Cookie:", "Authorization:"}) EXPECT_EQ(head.find(never), std::string::npos) << head;
}

TEST(RadioMetadataConnection, AStalledStreamEndsOnceTheIdleLimitPasses) {
  std::promise<bool> closedEarly, closedLater;
  ScriptedRadioServer server([&](ScriptedRadioServer::Connection& connection, const std::string&) {
    connection.write("HTTP/1.0 200 OK\r\nicy-metaint: 16\r\n\r\n");
    connection.write(testing::icyStream(16, {"Before the stall"}));
    closedEarly.set_value(connection.waitForClientClose(1s));
    closedLater.set_value(connection.waitForClientClose(30s));
  });
  platform::Runtime runtime(2, 1);
  RadioWatchTiming timing;
  timing.idle = 2s;
  Watch watch(runtime, server.url(), timing);
  ASSERT_TRUE(watch.waitForTitles(1));
  EXPECT_FALSE(closedEarly.get_future().get()) << "ended before the idle limit";
  EXPECT_TRUE(closedLater.get_future().get()) << "a stream that sends nothing was kept open";
  EXPECT_TRUE(watch.waitForEnd());
  EXPECT_EQ(watch.titles(), std::vector<std::string>{"Before the stall"});
}

// Each of these ends the watch at once, without a title, and the connection
// is dropped rather than read on.
TEST(RadioMetadataConnection, RefusedResponsesEndTheWatchWithoutTitles) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"interval 0", "HTTP/1.0 200 OK\r\nicy-metaint: 0\r\n\r\n"},
      {"interval past 1 MiB", "HTTP/1.0 200 OK\r\nicy-metaint: 1048577\r\n\r\n"},
      {"interval not a number", "HTTP/1.0 200 OK\r\nicy-metaint: 16k\r\n\r\n"},
      {"no interval", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"},
      {"not found", "HTTP/1.0 404 Not Found\r\nicy-metaint: 16\r\n\r\n"},
      {"a redirect to ftp", "HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/stream\r\nicy-metaint: 16\r\n\r\n"},
  };
  platform::Runtime runtime(2, 1);
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    std::promise<bool> closed;
    ScriptedRadioServer server([&, head = head](ScriptedRadioServer::Connection& connection, const std::string&) {
      connection.write(head);
      for (int i = 0; i < 50 && connection.write(testing::icyStream(16, {"Never shown"})); ++i) {
      }
      closed.set_value(connection.waitForClientClose(30s));
    });
    Watch watch(runtime, server.url());
    EXPECT_TRUE(watch.waitForEnd());
    EXPECT_TRUE(closed.get_future().get());
    EXPECT_TRUE(watch.titles().empty());
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(RadioMetadataConnection, ARedirectToAnotherHttpStreamIsFollowed) {
  std::unique_ptr<ScriptedRadioServer> target = std::make_unique<ScriptedRadioServer>(
      [](ScriptedRadioServer::Connection& connection, const std::string&) {
        connection.write("HTTP/1.0 200 OK\r\nicy-metaint: 1048576\r\n\r\n");
        connection.write(testing::icyStream(1048576, {"Moved here"}));
        connection.waitForClientClose(30s);
      });
  ScriptedRadioServer redirect([&](ScriptedRadioServer::Connection& connection, const std::string&) {
    connection.write("HTTP/1.0 302 Found\r\nLocation: " + target->url("/moved") + "\r\n\r\n");
  });
  platform::Runtime runtime(2, 1);
  Watch watch(runtime, redirect.url());
  ASSERT_TRUE(watch.waitForTitles(1));
  EXPECT_EQ(watch.titles(), std::vector<std::string>{"Moved here"});
  EXPECT_EQ(target->requests().at(0).rfind("GET /moved ", 0), 0u);
}

}  // namespace
}  // namespace quillmere::extras
