#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bridges/ServiceBridges.hpp"
#include "platform/runtime/AnyCompletion.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/SharedTask.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "platform/runtime/Uuid.hpp"
#include "spotify/SpotifyCredentials.hpp"
#include "spotify/SpotifyFailure.hpp"
#include "spotify/SpotifyPermissions.hpp"
#include "spotify/SpotifyPlaybackPage.hpp"
#include "spotify/SpotifyRefreshTokenStore.hpp"
#include "spotify/SpotifyServices.hpp"
#include "spotify/SpotifyTexts.hpp"
#include "spotify/SpotifyTokenEndpoint.hpp"
#include "spotify/SpotifyWebApi.hpp"

namespace quillmere::platform {
class HttpClient;
class SecretStore;
class UserDefaults;
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::spotify {

// The page's "spotifyRemote" handler (with reply) and everything behind it:
// the client configuration and permissions, the sign-in, the tokens and their
// Secret Service item, the one door to the Web API, and what goes through it
// (remote control, browsing, playlist import and edits, saved items), with
// the hidden playback page as one of the account's devices.
//
// Every accepted message runs as its own task on the main thread; nothing is
// queued or refused for being busy, and replies come in completion order.
// Work that waits (a sign-in, a token, a request, the keyring) captures the
// account epoch `revision()` and gives up its result once that moved: a
// sign-in, a cancel and a disconnect move it.
//
// Threads: main thread only. The network and the Secret Service run on their
// own strands and resume here.
class SpotifyRemote final : public bridges::SpotifyBridge,
                            public SpotifyTokenSource,
                            public std::enable_shared_from_this<SpotifyRemote> {
 public:
  using Failure = SpotifyFailure;
  using Credentials = SpotifyCredentials;
  // A message body: every value is text.
  using Fields = std::map<std::string, std::string>;

  static constexpr std::string_view automaticSpectrumKey = "quillmere-spotify-automatic-spectrum";
  // A body's field; a missing one reads as empty text.
  static std::string field(const Fields& body, const std::string& name);
  // The body's "device" when the Web API can be given it: not empty, at most
  // 150 characters a person sees.
  static std::optional<std::string> usableDevice(const Fields& body);
  // The Secret Service's service for the refresh token: the application id + ".spotify".
  static std::string secretService();

  struct Environment {
    platform::MainThreadExecutor main;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<platform::UserDefaults> defaults;
    // The boot clock in the program: token lifetimes, rate limits, the sign-in's limit.
    std::shared_ptr<platform::Clock> clock;
    SpotifyServices services;
    // Built into the program; absent when the build has none.
    std::optional<std::string> bundledClientID;
    // Opens a URL in the person's default browser; false when nothing took it.
    std::function<bool(const std::string& url)> openBrowser;
    // Whether the desktop hands "quillmere-spotify:" URLs to this program.
    std::function<bool()> handlesCallbackScheme;
    // The hidden playback page; absent where the program cannot host one (tests
    // without a display), where starting it answers that playback stopped.
    std::shared_ptr<SpotifyPlaybackPage> localPlayback;
  };

  // The answer a message gets: a value (successes and failures alike), or
  // the refusal text of an invalid request.
  struct Reply {
    std::function<void(const nlohmann::json&)> value;
    std::function<void(std::string_view)> error;
  };

  static std::shared_ptr<SpotifyRemote> create(std::string origin, Environment environment);
  ~SpotifyRemote() override;

  // bridges::SpotifyBridge: only the view of a still existing player window.
  void setWindow(std::weak_ptr<platform::Window> window) override;
  bool acceptsSender(const platform::WebView& view) const override;
  void receive(const nlohmann::json& body, platform::BridgeReply reply) override;
  std::string refusalText() const override { return std::string(texts::invalidRequest); }
  bool receiveAuthorizationCallback(const std::string& url) override;
  void setAutomaticSpectrumActive(std::function<void(bool)> callback) override;

  // A message whose sender was accepted.
  void handle(const nlohmann::json& body, Reply reply);

  // -- The account (tokens, permissions), for every Spotify operation.
  std::int64_t revision() const override { return revision_; }
  std::int64_t localPlaybackRevision() const { return localPlaybackRevision_; }
  asio::awaitable<std::string> accessToken(std::optional<std::string> rejectedToken) override;
  // The refresh token to renew with: in memory, else the current item, read
  // without letting the keyring ask.
  asio::awaitable<std::optional<std::string>> savedRefreshToken();
  std::optional<std::string> credentialAccount() const { return tokens_.credentialAccount(); }
  std::optional<std::string> clientID() const { return permissions_.clientID(); }
  bool canStream() const { return permissions_.canStream(tokenScope()); }
  bool canReadLibrary() const { return permissions_.canReadLibrary(tokenScope()); }
  bool canReadDiscovery() const { return permissions_.canReadDiscovery(tokenScope()); }
  std::set<std::string> editScopes() const { return permissions_.grantedEditScopes(tokenScope()); }
  // Either playlist edit scope; the library edit scope.
  bool canEditPlaylists() const;
  bool canLike() const;
  static bool isSpotifyID(std::string_view text) { return SpotifyPermissions::isSpotifyID(text); }
  // The access token with the streaming permission, for playback in the program.
  asio::awaitable<std::string> streamingToken();
  SpotifyPlaybackPage::TokenProvider tokenProvider();
  // The hidden playback page, when the program has one.
  const std::shared_ptr<SpotifyPlaybackPage>& localPlayback() const { return env_.localPlayback; }

  // -- The Web API. See SpotifyWebApi::call.
  asio::awaitable<nlohmann::json> api(std::string path, std::string method, std::optional<nlohmann::json> body = {},
                                      bool player = false, std::optional<std::string> accessDeniedMessage = {});

  // -- Sign-in and sign-out.
  asio::awaitable<nlohmann::json> connect(std::string client, bool useLoopback, bool requestEdits,
                                          bool requestDiscovery);
  // Ends the open sign-in, if any, with `failure` or, without one, `url`.
  void finishAuthorization(std::exception_ptr failure, std::string url = {});
  // True when the account's item was removed, or there was none.
  asio::awaitable<bool> disconnect();
  bool connecting() const { return connecting_; }
  bool signInPending() const { return pendingAuthorization_.has_value(); }
  const std::optional<Credentials>& credentials() const { return credentials_; }

  // -- Browsing, playlists, saved items and playback control.
  asio::awaitable<nlohmann::json> readOwnedPlaylist(std::string id);
  asio::awaitable<nlohmann::json> browse(Fields body);
  asio::awaitable<nlohmann::json> playlistDestinations();
  asio::awaitable<nlohmann::json> createPlaylist(std::string name);
  asio::awaitable<nlohmann::json> addToPlaylist(Fields body);
  asio::awaitable<nlohmann::json> savedLibraryItems(Fields body, bool change);
  asio::awaitable<nlohmann::json> playbackState();
  asio::awaitable<nlohmann::json> seek(Fields body);
  asio::awaitable<nlohmann::json> updatePlaybackSetting(std::string setting, Fields body);
  asio::awaitable<nlohmann::json> playSelection(Fields body, bool enqueue);

 private:
  struct PendingAuthorization {
    platform::Uuid id;
    std::string state;
    std::string redirect;
    platform::AnyCompletion<std::exception_ptr, std::string> result;
  };

  SpotifyRemote(std::string origin, Environment environment);

  asio::awaitable<void> run(Fields body, Reply reply);
  asio::awaitable<nlohmann::json> dispatch(const std::string& action, const Fields& body);
  asio::awaitable<nlohmann::json> configuration();
  asio::awaitable<nlohmann::json> setAutomaticSpectrum(const Fields& body);
  nlohmann::json cancelConnect();
  asio::awaitable<nlohmann::json> localStart();
  nlohmann::json localStop(const Fields& body);
  asio::awaitable<nlohmann::json> playerCommand(const std::string& action, const Fields& body);
  asio::awaitable<nlohmann::json> transfer(const Fields& body);

  asio::awaitable<std::string> authenticate(platform::Url url, std::string redirect, std::string state,
                                            bool useLoopback);
  void openSignIn(const platform::Url& url, bool useLoopback);
  void startWatchdog(platform::Uuid id);
  void cancelSignIn();
  asio::awaitable<std::optional<nlohmann::json>> restoreSilently(const std::string& client);
  asio::awaitable<std::string> renew(std::string client, std::int64_t captured);
  void cancelRenewal();
  void stopLocalPlayback();
  SpotifyRefreshTokenStore::StillWanted stillHolds(std::string refreshToken) const;
  std::optional<std::string> tokenScope() const;
  bool automaticSpectrum() const;
  void switchAutomaticSpectrum(bool active) const;
  std::shared_ptr<platform::WebView> playerView() const;
  static asio::awaitable<std::string> streamingTokenFor(std::weak_ptr<SpotifyRemote> weak);

  const std::string playerOrigin_;
  Environment env_;
  SpotifyPermissions permissions_;
  SpotifyRefreshTokenStore tokens_;
  SpotifyTokenEndpoint tokenEndpoint_;
  SpotifyWebApi webApi_;
  std::weak_ptr<platform::Window> window_;
  std::function<void(bool)> setAutomaticSpectrumActive_;
  std::optional<PendingAuthorization> pendingAuthorization_;
  platform::ScopedTask authorizationTimeout_;
  bool connecting_ = false;
  std::optional<Credentials> credentials_;
  std::optional<std::string> refreshToken_;
  std::shared_ptr<platform::SharedTask<std::string>> renewal_;
  std::int64_t revision_ = 0;
  std::int64_t localPlaybackRevision_ = 0;
};

}  // namespace quillmere::spotify
