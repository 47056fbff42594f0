#include "spotify/SpotifyLocalPlayback.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <cmath>
#include <system_error>

#include "bridges/TextFields.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/NetworkSession.hpp"
#include "platform/web/WebView.hpp"
#include "spotify/SpotifyFieldText.hpp"
#include "spotify/SpotifyPlaybackPageText.hpp"
#include "spotify/SpotifyServices.hpp"
#include "spotify/SpotifyTexts.hpp"

namespace quillmere::spotify {

namespace {

constexpr const char* handlerName = "quillmerePlayback";
constexpr const char* disconnectScript = "window.quillmereDisconnect?.();";
constexpr const char* eventScript =
    "window.dispatchEvent(new CustomEvent('quillmere-spotify-player', { detail: { event, device } }));";

// What the player page hears of; anything else is acknowledged and dropped.
bool forwarded(const std::string& event) {
  for (const char* name : {"ready", "not_ready", "initialization_error", "authentication_error", "account_error",
                           "playback_error", "autoplay_failed", "connection_failed"}) {
    if (event == name) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<SpotifyLocalPlayback> SpotifyLocalPlayback::create(platform::MainThreadExecutor main,
                                                                   platform::Url script) {
  return std::shared_ptr<SpotifyLocalPlayback>(new SpotifyLocalPlayback(std::move(main), std::move(script)));
}

SpotifyLocalPlayback::SpotifyLocalPlayback(platform::MainThreadExecutor main, platform::Url script)
    : main_(std::move(main)), script_(std::move(script)), policy_{pageURL(), script_.host()} {}

SpotifyLocalPlayback::~SpotifyLocalPlayback() { stop(); }

std::string SpotifyLocalPlayback::pageURL() {
  // WebKit lowercases hosts, and the page's URL is compared exactly.
  return "https://" + platform::lowercased(platform::applicationIdentifier) + "/spotify-player";
}

std::shared_ptr<platform::EphemeralNetworkSession> SpotifyLocalPlayback::networkSession() {
  if (!dataStore_) dataStore_ = platform::EphemeralNetworkSession::create();
  return dataStore_;
}

void SpotifyLocalPlayback::start(std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> parent,
                                 TokenProvider token) {
  stop();
  if (!window || window->closed() || !parent) return;
  parent_ = parent;
  window_ = window;
  tokenProvider_ = std::move(token);

  platform::WebView::Options options;
  options.sharedSession = networkSession();
  options.throttleWhenHidden = false;
  auto view = platform::WebView::create(options);
  view->setAllowedUrl(pageURL());
  std::weak_ptr<SpotifyLocalPlayback> weak = weak_from_this();
  std::weak_ptr<platform::WebView> weakView = view;
  view->addBridgeWithReply(
      handlerName,
      [weak](const platform::WebView& sender) {
        auto self = weak.lock();
        return self && self->player_.get() == &sender;
      },
      [weak, weakView](const nlohmann::json& body, platform::BridgeReply reply) {
        auto self = weak.lock();
        auto sender = weakView.lock();
        if (!self || !sender) {
          reply.error(texts::invalidPlaybackRequest);
          return;
        }
        self->receive(*sender, body, std::move(reply));
      },
      std::string(texts::invalidPlaybackRequest));
  view->installRelay(false);
  view->setNavigationPolicy([weak](const platform::NavigationAction& action) {
    auto self = weak.lock();
    return platform::NavigationVerdict{self ? self->policy_.decide(action) : platform::NavigationDecision::cancel, {}};
  });
  window->addHiddenView(*view);
  player_ = view;
  view->loadHtml(spotifyPlaybackPageText(SpotifyServices::below(script_, "spotify-player.js")), pageURL());
}

void SpotifyLocalPlayback::stop() {
  if (!player_) return;
  auto view = std::move(player_);
  player_.reset();
  // WebKitGTK cannot suspend a page's media: it is silenced, and the player
  // told to leave Spotify's device list. The view lives until the script ran,
  // out of the window; nothing it says is heard any more.
  view->setMuted(true);
  auto main = main_;
  view->evaluateFixedScript(disconnectScript, [view, main]() mutable {
    asio::post(main, [released = std::move(view)] {});
  });
  if (auto window = window_.lock()) window->removeHiddenView(*view);
  deviceID_.reset();
  parent_.reset();
  window_.reset();
  tokenProvider_ = nullptr;
}

void SpotifyLocalPlayback::receive(const platform::WebView& sender, const nlohmann::json& body,
                                   platform::BridgeReply reply) {
  const auto fields = bridges::textFields(body, "event");
  if (!player_ || player_.get() != &sender || !fields) {
    reply.error(texts::invalidPlaybackRequest);
    return;
  }
  const std::string& event = fields->at("event");
  if (event == "token" && tokenProvider_) {
    answerToken(player_, std::move(reply));
    return;
  }
  reply.value(true);
  if (parent_.expired() || !forwarded(event)) return;
  const auto found = fields->find("device");
  const std::string device = found == fields->end() ? std::string() : found->second;
  if (platform::graphemeCount(device) > longestDeviceID) return;
  if (event == "ready" && !device.empty()) deviceID_ = device;
  if (event == "not_ready" && deviceID_ == device) deviceID_.reset();
  std::weak_ptr<SpotifyLocalPlayback> weak = weak_from_this();
  asio::post(main_, [weak, event, device] {
    if (auto self = weak.lock()) self->forward(event, device);
  });
}

void SpotifyLocalPlayback::answerToken(std::shared_ptr<platform::WebView> sender, platform::BridgeReply reply) {
  auto provider = tokenProvider_;
  std::weak_ptr<SpotifyLocalPlayback> weak = weak_from_this();
  std::weak_ptr<platform::WebView> asked = sender;
  auto shared = std::make_shared<platform::BridgeReply>(std::move(reply));
  asio::co_spawn(
      main_,
      [weak, asked, provider, shared]() -> asio::awaitable<void> {
        std::optional<std::string> token;
        try {
          auto request = provider();
          token = co_await std::move(request);
        } catch (...) {
          token.reset();
        }
        auto self = weak.lock();
        auto view = asked.lock();
        if (!token) {
          shared->error(texts::playbackAuthorizationExpired);
        } else if (!self || !view || self->player_ != view) {
          shared->error(texts::playbackStopped);
        } else {
          shared->value(*token);
        }
      },
      asio::detached);
}

void SpotifyLocalPlayback::forward(const std::string& event, const std::string& device) {
  auto parent = parent_.lock();
  if (!parent) return;
  auto arguments = platform::JavaScriptArguments().set("event", event).set("device", device);
  parent->callFunction(eventScript, std::move(arguments),
                       asio::bind_executor(main_, [](std::exception_ptr, nlohmann::json) {}));
}

asio::awaitable<std::optional<int>> SpotifyLocalPlayback::volume(std::string device) {
  auto self = shared_from_this();
  if (!player_ || !deviceID_ || *deviceID_ != device) co_return std::nullopt;
  auto view = player_;
  nlohmann::json answer;
  try {
    auto call = view->callFunction("return await window.quillmereGetVolume();", {});
    answer = co_await std::move(call);
  } catch (...) {
    co_return std::nullopt;
  }
  if (player_ != view || deviceID_ != device || !answer.is_number()) co_return std::nullopt;
  const double level = answer.get<double>();
  if (!(level >= 0 && level <= 1)) co_return std::nullopt;
  co_return static_cast<int>(std::lround(level * 100));
}

asio::awaitable<bool> SpotifyLocalPlayback::setVolume(int percent, std::string device) {
  auto self = shared_from_this();
  if (!player_ || !deviceID_ || *deviceID_ != device) co_return false;
  auto view = player_;
  auto arguments = platform::JavaScriptArguments().set("volume", static_cast<double>(percent) / 100.0);
  auto call = view->callFunction("await window.quillmereSetVolume(volume);", std::move(arguments));
  co_await std::move(call);
  // The page or its device changed while the script ran: that change is not this one's.
  if (player_ != view || deviceID_ != device)
    throw std::system_error(make_error_code(asio::error::operation_aborted));
  co_return true;
}

}  // namespace quillmere::spotify
