#pragma once

// Threads: main thread only (the environment's main executor). Every
// suspended operation resumes there; the Secret Service calls run on the
// worker pool and come back to it.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/Url.hpp"
#include "platform/runtime/SharedTask.hpp"
#include "tidal/TidalEnvironment.hpp"
#include "tidal/TokenGrants.hpp"

namespace quillmere::tidal {

// The user's TIDAL account: the browser sign-in (authorization code with
// PKCE, back through the page server's "/tidal/callback"), its tokens, and the
// OpenAPI library client (views, search, favourites, playlists).
//
// Tokens: the access token lives here only; the refresh token also in the
// Secret Service, one item per client id under a fresh account name for every
// token stored, named by the defaults key `accountKey`. A new item replaces
// the old one only once it is stored and reads back the same; where no service
// answers, the sign-in lasts for this run.
//
// Stale work: `revision_` changes with every cancel, sign-in and sign-out; an
// operation that finds it changed after a wait drops its result (a code
// exchange is forgotten, a refresh or an OpenAPI request fails with
// TidalError(cancelled)).
class TidalAccount : public std::enable_shared_from_this<TidalAccount> {
 public:
  static constexpr std::string_view accountKey = "QuillmereTidalCredentialAccount";
  static constexpr std::string_view playbackKey = "QuillmereTidalPlaybackAccount";
  static constexpr std::string_view scopes =
      "collection.read collection.write playlists.read playlists.write search.read recommendations.read playback";

  static std::shared_ptr<TidalAccount> create(const std::string& origin, TidalEnvironment environment);

  // The account's state for the page: {"configured", "signedIn", "pending",
  // "canPreview", "message"}. Ends an expired sign-in first, and restores a
  // stored one when no token is held.
  asio::awaitable<nlohmann::json> status();
  // Abandons the pending sign-in and every running account operation; a
  // sign-in in force stays.
  void cancel();
  // Opens the sign-in in the browser and answers the status. Throws
  // TidalError: userAuthenticationRequired (no client id), unknown (no secure
  // random bytes), cannotOpenFile (no browser took it).
  asio::awaitable<nlohmann::json> connect();
  // The browser's return to the redirect URI: true when it answered the
  // pending sign-in (the code is then exchanged in the background).
  bool receiveAuthorizationCallback(const std::string& url);
  // Signs out: the stored item and both defaults keys go.
  asio::awaitable<nlohmann::json> disconnect();

  // A current access token, refreshed once for every caller that waits.
  // Throws TidalError(userAuthenticationRequired) without a refresh token or
  // when TIDAL refuses it (which signs out), TidalError(cancelled) when the
  // account was cancelled meanwhile, and the request's own failures.
  asio::awaitable<std::string> bearer();
  asio::awaitable<std::string> catalogToken() { return bearer(); }
  // {"token", "clientId", and "userId" when known} for the preview page.
  // Throws TidalError(userAuthenticationRequired) without the "playback" scope.
  asio::awaitable<nlohmann::json> playbackCredentials();

  // One library page {"rows", "more"[, "searchId"]}. Throws TidalError(badURL)
  // for a view, id, search or type that fails its check (nothing is sent),
  // LibraryError, and the errors of bearer() and of the request.
  asio::awaitable<nlohmann::json> library(std::string view, std::string id, std::string cursor, std::string search,
                                          std::string type);
  // One OpenAPI v2 request: `path` is already percent-encoded and follows
  // "/v2"; the answer must be a JSON object (an empty body is an empty one).
  asio::awaitable<nlohmann::json> catalogRequest(std::string path, std::vector<platform::QueryItem> query,
                                                 std::string method, std::optional<nlohmann::json> body);

  asio::awaitable<void> setFavorite(std::string id, std::string type, bool saved);
  // {"id", "title"} of the new playlist.
  asio::awaitable<nlohmann::json> createPlaylist(std::string name);
  asio::awaitable<void> addTrack(std::string track, std::string playlist);

  // For tests: resumes once the Secret Service holds what the account holds.
  asio::awaitable<void> untilStored();

 private:
  struct SignIn {
    std::string state;
    std::string verifier;
    platform::BootClock::time_point deadline;
  };
  using Fields = std::vector<std::pair<std::string, std::string>>;

  TidalAccount(const std::string& origin, TidalEnvironment environment);

  asio::awaitable<AccountGrant> requestGrant(Fields fields);
  void saveGrant(const AccountGrant& grant, bool newAccount);
  asio::awaitable<void> exchange(std::string code, std::string verifier);
  asio::awaitable<void> restore();
  void signOut();
  nlohmann::json statusReply() const;

  std::optional<std::string> savedAccount() const;
  std::string secretService() const;
  void writePlaybackKey();
  void persist();
  asio::awaitable<bool> persistUntilSettled();
  asio::awaitable<void> settle(std::uint64_t generation, std::optional<std::string> token);
  void setDefault(std::string_view key, std::optional<std::string> value);

  asio::awaitable<nlohmann::json> search(std::string id, std::string cursor, std::string text, std::string type);

  TidalEnvironment environment_;
  std::string clientID_;
  platform::Url redirect_;
  std::optional<SignIn> signIn_;
  std::uint64_t revision_ = 0;
  bool signingIn_ = false;
  std::string message_;
  std::optional<AccountGrant> grant_;
  platform::BootClock::time_point expiry_{};
  std::optional<std::string> refreshToken_;
  bool persistent_ = false;
  bool playbackAllowed_ = false;
  std::optional<std::string> userID_;
  std::shared_ptr<platform::SharedTask<AccountGrant>> refreshTask_;

  // Storage of the refresh token: every change of `refreshToken_` other than
  // a restore bumps `tokenGeneration_`; one loop at a time makes the Secret
  // Service and the defaults match the newest generation. `itemAccount_`
  // names the item that holds the stored token, as far as this run knows.
  std::uint64_t tokenGeneration_ = 0;
  std::uint64_t settledGeneration_ = 0;
  std::optional<std::string> itemAccount_;
  bool persisting_ = false;
  std::shared_ptr<platform::SharedTask<bool>> persistence_;
};

}  // namespace quillmere::tidal
