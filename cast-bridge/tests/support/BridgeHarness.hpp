#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cast-bridge/Chromecast.hpp"
#include "cast-bridge/tests/support/ScriptedSession.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/Uuid.hpp"
#include "server/CastFileShare.hpp"

namespace quillmere::cast::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One answer of the bridge, as the page would get it.
struct Answer {
  bool answered = false;
  std::optional<json> value;
  std::string error;
};

// A share the bridge asked for; the server is played by the test.
struct ShareRecord {
  fs::path file;
  std::string type;
  asio::ip::address host;
  std::shared_ptr<server::CastFileShare> share;
  bool stopped = false;
};

// Makes a small audio file with ffmpeg.
inline fs::path makeAudio(const fs::path& file, const std::string& lavfi = "sine=frequency=440:duration=1") {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + lavfi + "' '" + file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  return file;
}

// The bridge with a scripted session, a fake server side (shares are records
// with an address, the library's files a map), a discovery the test feeds,
// and a private folder of the test's own. The test thread is the main thread:
// it runs `io` while it waits. Time for playback confirmation moves only when
// the loop has nothing else to do, by the poll interval, so a receiver that
// never plays fails after its deadline without the test waiting for it.
class BridgeHarness : public ::testing::Test {
 protected:
  static constexpr const char* origin = "http://127.0.0.1:41973/";

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere-cast-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = fs::canonical(pattern);
    fs::create_directories(work / "temporary");
    fs::create_directories(work / "music");
    folder = platform::PrivateFolder::at(work / "temporary");

    // The receiver's address: the route probe connects here (and is never accepted).
    probeTarget.open(asio::ip::tcp::v4());
    probeTarget.bind({asio::ip::make_address("127.0.0.1"), 0});
    probeTarget.listen();
    device = deviceNamed("kitchen", "Kitchen");

    bridges::CastServices services;
    services.registeredFile = [this](const std::string& url) -> std::optional<fs::path> {
      const auto found = library.find(url);
      if (found == library.end()) return std::nullopt;
      return found->second;
    };
    services.shareFile = [this](fs::path file, std::string type,
                                asio::ip::address host) -> asio::awaitable<std::shared_ptr<server::CastFileShare>> {
      if (sharesFail) throw std::runtime_error("no listener");
      auto share = std::make_shared<server::CastFileShare>(std::make_shared<asio::ip::tcp::acceptor>(io));
      share->url = "http://" + host.to_string() + ":8123/audio/" + platform::Uuid::random().lowerText() +
                   file.extension().string();
      shares.push_back({file, type, host, share});
      co_return share;
    };
    services.stopShare = [this](const std::shared_ptr<server::CastFileShare>& share) {
      for (auto& record : shares) {
        if (record.share == share) record.stopped = true;
      }
    };

    Chromecast::Environment environment;
    environment.main = io.get_executor();
    environment.workers = workers.get_executor();
    environment.background = runtime.backgroundExecutor();
    environment.session = session;
    environment.discover = [this] {
      auto [stream, continuation] = corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>::make();
      discoveries.push_back(continuation);
      return std::move(stream);
    };
    environment.makeFolder = [this] { return folder; };
    environment.clock = clock;
    environment.timing.confirmation.pollInterval = pollInterval;
    environment.timing.route.limit = 2s;
    environment.timing.route.retryPause = 20ms;
    bridge = Chromecast::create(origin, std::move(services), std::move(environment));
  }

  void TearDown() override {
    bridge.reset();
    runUntil([] { return false; }, 50ms);
    fs::remove_all(work);
  }

  corvane::CastDevice deviceNamed(const std::string& id, const std::string& name) {
    return corvane::CastDevice(id, name, std::nullopt, corvane::CastDevice::defaultCapabilities, std::nullopt,
                               corvane::NetworkEndpoint::hostPort("127.0.0.1", probeTarget.local_endpoint().port()));
  }

  // Runs the loop until `done` holds; between rounds with nothing to do the
  // confirmation clock moves on by one poll interval.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (io.poll() == 0) {
        clock->advance(pollInterval);
        std::this_thread::sleep_for(1ms);
      }
      io.restart();
    }
    return true;
  }

  std::shared_ptr<Answer> send(const json& body) {
    auto answer = std::make_shared<Answer>();
    bridge->handle(body, platform::BridgeReply([answer](std::optional<json> value, std::string error) {
                     answer->answered = true;
                     answer->value = std::move(value);
                     answer->error = std::move(error);
                   }));
    return answer;
  }

  Answer ask(const json& body) {
    auto answer = send(body);
    EXPECT_TRUE(runUntil([&] { return answer->answered; })) << body.dump();
    return *answer;
  }

  // Both a value and no error, or fails the test with what came.
  json value(const json& body) {
    const auto answer = ask(body);
    EXPECT_TRUE(answer.value.has_value()) << body.dump() << " -> " << answer.error;
    return answer.value.value_or(json());
  }
  std::string error(const json& body) {
    const auto answer = ask(body);
    EXPECT_FALSE(answer.value.has_value()) << body.dump() << " -> " << answer.value.value_or(json()).dump();
    return answer.error;
  }

  // Discovery finds `found`, and the bridge connects to the first.
  void connectTo(std::vector<corvane::CastDevice> found) {
    value({{"action", "discover"}});
    discoveries.back().yield(corvane::CastDiscoveryEvent::devicesFound(found));
    ASSERT_TRUE(runUntil([&] { return value({{"action", "devices"}})["devices"].size() == found.size(); }));
    const json status = value({{"action", "connect"}, {"id", found.front().id}});
    ASSERT_EQ(status["connected"], true) << status.dump();
  }
  void connect() { connectTo({device}); }

  std::set<std::string> temporaryFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work / "temporary")) names.insert(entry.path().filename().string());
    return names;
  }

  // A library track the server would serve, by its player URL.
  std::string libraryTrack(const std::string& name, const std::string& lavfi = "sine=frequency=440:duration=1") {
    const fs::path file = makeAudio(work / "music" / name, lavfi);
    const std::string url = "/library-1/track/" + platform::Uuid::random().lowerText();
    library[std::string("http://127.0.0.1:41973") + url] = file;
    return url;
  }

  static std::string newTrackID() { return platform::Uuid::random().upperText(); }

  // The receiver fails (idle, with an error) every item of these types; with
  // `fetches` it asks for the shared file first, as a receiver that tried does.
  void refuseTypes(std::set<std::string> types, bool fetches = true) {
    session->onLoad = [this, types, fetches](const corvane::MediaInformation& media, bool) {
      if (fetches && !shares.empty()) shares.back().share->recordRequest();
      const std::int64_t id = session->nextMediaSession++;
      if (!types.contains(media.contentType)) return corvane::MediaStatus::make(id, corvane::PlayerState::playing, 0.0, 1.0, media);
      auto refused = corvane::MediaStatus::make(id, corvane::PlayerState::idle, 0.0, 1.0, media);
      refused.idleReason = corvane::IdleReason::error;
      return refused;
    };
  }

  static constexpr auto pollInterval = std::chrono::milliseconds(300);
  fs::path work;
  std::shared_ptr<platform::PrivateFolder> folder;
  asio::io_context io;
  asio::thread_pool workers{2};
  platform::Runtime runtime{1, 1};
  asio::ip::tcp::acceptor probeTarget{io};
  corvane::CastDevice device = corvane::CastDevice::fromHost("127.0.0.1");
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>::Continuation> discoveries;
  std::map<std::string, fs::path> library;
  std::vector<ShareRecord> shares;
  bool sharesFail = false;
  std::shared_ptr<Chromecast> bridge;
};

}  // namespace quillmere::cast::testing
