#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/CastServices.hpp"
#include "bridges/ServiceBridges.hpp"
#include "cast-bridge/BodyFields.hpp"
#include "cast-bridge/InFlightFiles.hpp"
#include "cast-bridge/LoadRequest.hpp"
#include "cast-bridge/PlaybackConfirmation.hpp"
#include "cast-bridge/ReceiverSession.hpp"
#include "cast-bridge/RouteProbe.hpp"
#include "cast-bridge/Upload.hpp"
#include "corvane/discovery/CastDiscovery.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "platform/store/PrivateFolder.hpp"

namespace quillmere::cast {

// The page's "chromecast" handler (with reply): receivers found on the
// network, one connection, what this bridge loaded there and its controls,
// uploads from the page, and loads of links and local files, which reach the
// receiver through a share on this computer's local address and are converted
// to stereo AAC when the receiver refuses them.
//
// Replies are a value or one sentence; the page polls "status" and "devices".
// Discovery, the device list and the status answer at any time; every other
// command runs alone, and one arriving meanwhile is refused, not queued.
//
// Threads: main thread only. The route probe runs on a strand of the
// background context and conversions on the workers; neither touches a field.
class Chromecast : public bridges::CastBridge, public std::enable_shared_from_this<Chromecast> {
 public:
  struct Timing {
    ConfirmationTiming confirmation;
    RouteProbeTiming route;
  };

  struct Environment {
    platform::MainThreadExecutor main;
    // Where conversions run (the worker pool) and route probes connect from
    // (the background context).
    asio::any_io_executor workers;
    asio::any_io_executor background;
    std::shared_ptr<ReceiverSession> session;
    // Starts a browse; the program's is the Cast library's Avahi discovery.
    std::function<corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>()> discover;
    // Makes the folder that uploads and conversions live in, once it is
    // first needed; it may throw (std::system_error).
    std::function<std::shared_ptr<platform::PrivateFolder>()> makeFolder;
    // Times playback confirmation; the boot clock when absent.
    std::shared_ptr<platform::Clock> clock;
    // The wall clock that status positions are reckoned on.
    std::function<std::chrono::system_clock::time_point()> now;
    Timing timing;
  };

  static std::shared_ptr<Chromecast> create(std::string origin, bridges::CastServices services,
                                            Environment environment);
  ~Chromecast() override;

  // bridges::PageBridge: only the view of the still open player window.
  void setWindow(std::weak_ptr<platform::Window> window) override { window_ = std::move(window); }
  bool acceptsSender(const platform::WebView& view) const override;
  void receive(const nlohmann::json& body, platform::BridgeReply reply) override;
  std::string refusalText() const override;
  // Ends discovery and gives up every share and temporary file, those of a
  // load still running included; the receiver stays connected and playing.
  void close() override;

  // A message whose sender was accepted: its body is checked, its action run
  // in a task of its own, and `reply` answered once.
  void handle(const nlohmann::json& body, platform::BridgeReply reply);

 private:
  Chromecast(std::string origin, bridges::CastServices services, Environment environment);

  asio::awaitable<nlohmann::json> perform(std::string action, BodyFields body);
  void releaseFiles(bool includePending);
  bool mediaIsCurrent() const;

  // Discovery.
  void startDiscovery();
  void stopDiscovery();
  nlohmann::json devicesReply() const;

  // Connection, status and controls.
  nlohmann::json status();
  asio::awaitable<void> connect(const BodyFields& body);
  asio::awaitable<void> disconnect();
  asio::awaitable<void> setVolume(double level);
  asio::awaitable<void> seek(const BodyFields& body);

  // Uploads.
  std::string beginFile(const BodyFields& body);
  void appendFile(const BodyFields& body);
  void discardFile(const BodyFields& body);

  // Loading.
  struct LoadAttempt;
  asio::awaitable<void> load(const BodyFields& body);
  asio::awaitable<void> loadLink(const LoadRequest& request, LoadAttempt& attempt);
  asio::awaitable<void> loadLocalFile(const LoadRequest& request, std::filesystem::path source, LoadAttempt& attempt);
  asio::awaitable<std::filesystem::path> convert(std::filesystem::path source);
  const platform::PrivateFolder& folder();
  void succeed(const LoadRequest& request, LoadAttempt& attempt, const corvane::MediaStatus& status);
  void failLoad(const LoadRequest& request, LoadAttempt& attempt);
  void forgetTemporaryFiles(LoadAttempt& attempt, const std::optional<std::filesystem::path>& keep);

  const std::string origin_;
  const platform::Url originUrl_;
  const bridges::CastServices services_;
  Environment env_;
  std::weak_ptr<platform::Window> window_;

  platform::TaskHandle browser_;
  // Tells a discovery task that was stopped or replaced from the running one.
  std::uint64_t discoveryGeneration_ = 0;
  std::vector<corvane::CastDevice> devices_;
  std::string discoveryError_;

  std::optional<corvane::CastDevice> selected_;
  // This computer's address toward the selected receiver, once probed.
  std::optional<asio::ip::address> localHost_;
  // What this bridge loaded: the receiver's media session, the application
  // session it runs in, and the page's track id.
  std::optional<std::int64_t> mediaID_;
  std::optional<std::string> receiverSessionID_;
  std::optional<std::string> trackID_;
  bool failedLoad_ = false;
  std::optional<double> duration_;
  std::shared_ptr<server::CastFileShare> share_;
  // A temporary file the receiver is playing (a finished upload or a conversion).
  std::optional<std::filesystem::path> currentUpload_;
  std::unique_ptr<Upload> upload_;
  std::shared_ptr<platform::PrivateFolder> folder_;
  const std::shared_ptr<InFlightFiles> inFlight_ = std::make_shared<InFlightFiles>();
  bool busy_ = false;
};

}  // namespace quillmere::cast
