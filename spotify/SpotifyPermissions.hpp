#pragma once

// Threads: main thread (it reads and writes the user defaults of the bridge).

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {
class UserDefaults;
}

namespace quillmere::spotify {

// What the person allowed the program to do, and with which Spotify app (the
// client identifier). While an access token with a scope list is held, that
// list alone decides; otherwise what was remembered at the last sign-in or
// renewal, and only for the client identifier that was granted it.
class SpotifyPermissions {
 public:
  // Always asked for, as one text.
  static constexpr std::string_view fixedScopeText =
      "user-read-playback-state user-modify-playback-state playlist-read-private playlist-read-collaborative "
      "user-library-read streaming user-read-email user-read-private";
  static const std::set<std::string>& editScopes();
  static const std::set<std::string>& discoveryScopes();

  // The defaults this class keeps.
  static constexpr std::string_view clientIDKey = "SpotifyClientID";
  static constexpr std::string_view streamingKey = "SpotifyStreamingClientID";
  static constexpr std::string_view libraryKey = "SpotifyLibraryClientID";
  static constexpr std::string_view discoveryKey = "SpotifyDiscoveryClientID";
  static constexpr std::string_view editScopesKey = "SpotifyEditScopes";

  // A scope text's words: split at single spaces, empty pieces dropped.
  static std::vector<std::string> scopeWords(std::string_view scope);
  // Exactly 22 ASCII letters or digits.
  static bool isSpotifyID(std::string_view text);

  // `bundledClientID`: the one built into the program, if any.
  SpotifyPermissions(std::shared_ptr<platform::UserDefaults> defaults, std::optional<std::string> bundledClientID);

  const std::optional<std::string>& bundledClientID() const { return bundled_; }
  // The built-in client identifier, else the one of the last successful sign-in.
  std::optional<std::string> clientID() const;
  std::optional<std::string> storedClientID() const;

  // `tokenScope`: the scope of the access token held now, when there is one.
  bool canStream(const std::optional<std::string>& tokenScope) const;
  bool canReadLibrary(const std::optional<std::string>& tokenScope) const;
  bool canReadDiscovery(const std::optional<std::string>& tokenScope) const;
  std::set<std::string> grantedEditScopes(const std::optional<std::string>& tokenScope) const;

  // After a sign-in, or a renewal whose answer carried a scope.
  void rememberPermissions(const std::optional<std::string>& scope, const std::string& client);
  // What a disconnect forgets.
  void forget();

  // The permission record a sign-in answers the page with.
  nlohmann::json signInPermissions(bool persistent, const std::optional<std::string>& tokenScope) const;

 private:
  bool granted(const std::optional<std::string>& tokenScope, std::string_view key,
               const std::vector<std::string>& needed) const;

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::optional<std::string> bundled_;
};

}  // namespace quillmere::spotify
