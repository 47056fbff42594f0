#include "spotify/SpotifyRemote.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "bridges/TextFields.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/store/UserDefaults.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"
#include "spotify/SpotifyFieldText.hpp"

namespace quillmere::spotify {

namespace {

nlohmann::json temporaryReply() { return {{"error", std::string(texts::temporary)}, {"temporary", true}}; }

}  // namespace

std::string SpotifyRemote::field(const Fields& body, const std::string& name) {
  auto found = body.find(name);
  return found == body.end() ? std::string() : found->second;
}

std::optional<std::string> SpotifyRemote::usableDevice(const Fields& body) {
  auto found = body.find("device");
  if (found == body.end() || found->second.empty() || platform::graphemeCount(found->second) > longestDeviceID)
    return std::nullopt;
  return found->second;
}

std::string SpotifyRemote::secretService() { return std::string(platform::applicationIdentifier) + ".spotify"; }

std::shared_ptr<SpotifyRemote> SpotifyRemote::create(std::string origin, Environment environment) {
  return std::shared_ptr<SpotifyRemote>(new SpotifyRemote(std::move(origin), std::move(environment)));
}

SpotifyRemote::SpotifyRemote(std::string origin, Environment environment)
    : playerOrigin_(std::move(origin)),
      env_(std::move(environment)),
      permissions_(env_.defaults, env_.bundledClientID),
      tokens_(env_.secrets, env_.defaults, secretService()),
      tokenEndpoint_(env_.http, env_.services.tokenEndpoint(), env_.clock),
      webApi_(env_.http, env_.services.apiBase(), env_.clock, *this) {}

SpotifyRemote::~SpotifyRemote() = default;

void SpotifyRemote::setWindow(std::weak_ptr<platform::Window> window) { window_ = std::move(window); }

bool SpotifyRemote::acceptsSender(const platform::WebView& view) const {
  auto window = window_.lock();
  return window && !window->closed() && window->contains(view);
}

void SpotifyRemote::setAutomaticSpectrumActive(std::function<void(bool)> callback) {
  setAutomaticSpectrumActive_ = std::move(callback);
}

void SpotifyRemote::receive(const nlohmann::json& body, platform::BridgeReply reply) {
  // BridgeReply is move-only, and the answer comes from a later task.
  auto shared = std::make_shared<platform::BridgeReply>(std::move(reply));
  handle(body, Reply{[shared](const nlohmann::json& value) { shared->value(value); },
                     [shared](std::string_view message) { shared->error(message); }});
}

void SpotifyRemote::handle(const nlohmann::json& body, Reply reply) {
  auto fields = bridges::textFields(body, "action");
  if (!fields) {
    reply.error(texts::invalidRequest);
    return;
  }
  auto self = shared_from_this();
  asio::co_spawn(
      env_.main,
      [self, fields = std::move(*fields), reply = std::move(reply)]() mutable -> asio::awaitable<void> {
        co_await self->run(std::move(fields), std::move(reply));
      },
      asio::detached);
}

asio::awaitable<void> SpotifyRemote::run(Fields body, Reply reply) {
  const std::string action = body.at("action");
  nlohmann::json answer;
  try {
    nlohmann::json result = co_await dispatch(action, body);
    answer = {{"value", std::move(result)}};
  } catch (const SpotifyFailure& failure) {
    if (failure.reconnect) switchAutomaticSpectrum(false);
    answer = failure.reply();
  } catch (...) {
    answer = temporaryReply();
  }
  reply.value(answer);
}

asio::awaitable<nlohmann::json> SpotifyRemote::dispatch(const std::string& action, const Fields& body) {
  if (action == "configuration") co_return co_await configuration();
  if (action == "setAutomaticSpectrum") co_return co_await setAutomaticSpectrum(body);
  if (action == "connect") {
    const std::string client = permissions_.bundledClientID().value_or(field(body, "clientId"));
    nlohmann::json permissions = co_await connect(client, field(body, "redirect") == "loopback",
                                                  field(body, "editAccess") == "true",
                                                  field(body, "discoveryAccess") == "true");
    if (automaticSpectrum() && canStream()) switchAutomaticSpectrum(true);
    co_return permissions;
  }
  if (action == "cancelConnect") co_return cancelConnect();
  if (action == "disconnect") {
    const bool removed = co_await disconnect();
    switchAutomaticSpectrum(false);
    co_return nlohmann::json{{"removed", removed}};
  }
  if (action == "playlist") co_return co_await readOwnedPlaylist(field(body, "id"));
  if (action == "browse") co_return co_await browse(body);
  if (action == "playlistDestinations") co_return co_await playlistDestinations();
  if (action == "createPlaylist") co_return co_await createPlaylist(field(body, "name"));
  if (action == "addToPlaylist") co_return co_await addToPlaylist(body);
  if (action == "likedItems") co_return co_await savedLibraryItems(body, false);
  if (action == "setLiked") co_return co_await savedLibraryItems(body, true);
  if (action == "localStart") co_return co_await localStart();
  if (action == "localStop") co_return localStop(body);
  if (action == "state") co_return co_await playbackState();
  if (action == "devices") co_return co_await api("/devices", "GET", std::nullopt, true);
  if (action == "play" || action == "pause" || action == "next" || action == "previous")
    co_return co_await playerCommand(action, body);
  if (action == "seek") co_return co_await seek(body);
  if (action == "volume" || action == "shuffle" || action == "repeat")
    co_return co_await updatePlaybackSetting(action, body);
  if (action == "playSelection") co_return co_await playSelection(body, false);
  if (action == "enqueue") co_return co_await playSelection(body, true);
  if (action == "transfer") co_return co_await transfer(body);
  throw SpotifyFailure(texts::unknownAction);
}

asio::awaitable<nlohmann::json> SpotifyRemote::configuration() {
  const std::optional<std::string> saved = co_await savedRefreshToken();
  const auto account = credentialAccount();
  const auto bundled = permissions_.bundledClientID();
  const auto stored = permissions_.storedClientID();
  co_return nlohmann::json{
      {"clientId", bundled ? std::string() : stored.value_or("")},
      {"usesBundledClient", bundled.has_value()},
      {"connected", saved.has_value() || credentials_.has_value()},
      {"persistent", saved.has_value() && account.has_value()},
      {"restoreUnavailable", !saved && !credentials_ && stored == clientID() && account.has_value()},
      {"canStream", canStream()},
      {"canReadLibrary", canReadLibrary()},
      {"canReadDiscovery", canReadDiscovery()},
      {"canEditPlaylists", canEditPlaylists()},
      {"canLike", canLike()},
      {"automaticSpectrum", automaticSpectrum()}};
}

asio::awaitable<nlohmann::json> SpotifyRemote::setAutomaticSpectrum(const Fields& body) {
  const bool enabled = field(body, "enabled") == "true";
  env_.defaults->setBool(automaticSpectrumKey, enabled);
  if (!enabled) {
    switchAutomaticSpectrum(false);
  } else if (canStream()) {
    bool signedIn = credentials_.has_value();
    if (!signedIn) {
      const std::optional<std::string> saved = co_await savedRefreshToken();
      signedIn = saved.has_value();
    }
    if (signedIn) switchAutomaticSpectrum(true);
  }
  co_return enabled;
}

nlohmann::json SpotifyRemote::cancelConnect() {
  if (connecting_) cancelSignIn();
  return true;
}

asio::awaitable<nlohmann::json> SpotifyRemote::localStart() {
  const std::int64_t mine = ++localPlaybackRevision_;
  std::weak_ptr<platform::Window> window = window_;
  std::weak_ptr<platform::WebView> view = playerView();
  co_await streamingToken();
  auto host = window.lock();
  auto parent = view.lock();
  if (localPlaybackRevision_ != mine || !parent || !host || host->closed() || !env_.localPlayback)
    throw SpotifyFailure(texts::playbackStopped);
  env_.localPlayback->start(host, parent, tokenProvider());
  if (automaticSpectrum()) switchAutomaticSpectrum(true);
  co_return true;
}

nlohmann::json SpotifyRemote::localStop(const Fields& body) {
  ++localPlaybackRevision_;
  stopLocalPlayback();
  // The refresh token stays: the next request renews the access token.
  if (field(body, "refreshAccess") == "true") credentials_.reset();
  return true;
}

asio::awaitable<nlohmann::json> SpotifyRemote::playerCommand(const std::string& action, const Fields& body) {
  QueryItems query;
  if (auto device = usableDevice(body)) query.emplace_back("device_id", *device);
  const std::string method = action == "play" || action == "pause" ? "PUT" : "POST";
  co_return co_await api(withQuery("/" + action, query), method, std::nullopt, true);
}

asio::awaitable<nlohmann::json> SpotifyRemote::transfer(const Fields& body) {
  const auto device = usableDevice(body);
  if (!device) throw SpotifyFailure(texts::chooseDevice);
  nlohmann::json request{{"device_ids", nlohmann::json::array({*device})}, {"play", field(body, "play") == "true"}};
  co_return co_await api("", "PUT", std::move(request), true);
}

asio::awaitable<nlohmann::json> SpotifyRemote::api(std::string path, std::string method,
                                                   std::optional<nlohmann::json> body, bool player,
                                                   std::optional<std::string> accessDeniedMessage) {
  auto self = shared_from_this();
  nlohmann::json result =
      co_await webApi_.call(std::move(path), std::move(method), std::move(body), player, std::move(accessDeniedMessage));
  co_return result;
}

asio::awaitable<std::string> SpotifyRemote::streamingToken() {
  std::string token = co_await accessToken(std::nullopt);
  if (!canStream()) {
    SpotifyFailure failure(texts::streamingPermission);
    failure.needsStreamingPermission = true;
    throw failure;
  }
  co_return token;
}

asio::awaitable<std::string> SpotifyRemote::streamingTokenFor(std::weak_ptr<SpotifyRemote> weak) {
  auto self = weak.lock();
  if (!self) throw SpotifyFailure(texts::playbackStopped);
  std::string token = co_await self->streamingToken();
  co_return token;
}

SpotifyPlaybackPage::TokenProvider SpotifyRemote::tokenProvider() {
  std::weak_ptr<SpotifyRemote> weak = weak_from_this();
  return [weak] { return streamingTokenFor(weak); };
}

std::optional<std::string> SpotifyRemote::tokenScope() const {
  return credentials_ ? credentials_->scope : std::nullopt;
}

bool SpotifyRemote::automaticSpectrum() const {
  return env_.defaults->boolValue(automaticSpectrumKey).value_or(false);
}

void SpotifyRemote::switchAutomaticSpectrum(bool active) const {
  if (setAutomaticSpectrumActive_) setAutomaticSpectrumActive_(active);
}

std::shared_ptr<platform::WebView> SpotifyRemote::playerView() const {
  // The bridge is registered on the player window's view alone.
  auto window = window_.lock();
  return window && !window->closed() ? window->content() : nullptr;
}

bool SpotifyRemote::canEditPlaylists() const {
  const auto granted = editScopes();
  return granted.contains("playlist-modify-public") || granted.contains("playlist-modify-private");
}

bool SpotifyRemote::canLike() const { return editScopes().contains("user-library-modify"); }

void SpotifyRemote::stopLocalPlayback() {
  if (env_.localPlayback) env_.localPlayback->stop();
}

}  // namespace quillmere::spotify
