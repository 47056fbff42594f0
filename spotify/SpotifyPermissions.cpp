#include "spotify/SpotifyPermissions.hpp"

#include <algorithm>

#include "platform/store/UserDefaults.hpp"

namespace quillmere::spotify {

namespace {

bool containsAll(const std::vector<std::string>& words, const std::vector<std::string>& needed) {
  return std::all_of(needed.begin(), needed.end(), [&](const std::string& scope) {
    return std::find(words.begin(), words.end(), scope) != words.end();
  });
}

bool contains(const std::vector<std::string>& words, std::string_view scope) {
  return std::find(words.begin(), words.end(), scope) != words.end();
}

}  // namespace

const std::set<std::string>& SpotifyPermissions::editScopes() {
  static const std::set<std::string> scopes{"playlist-modify-public", "playlist-modify-private", "user-library-modify"};
  return scopes;
}

const std::set<std::string>& SpotifyPermissions::discoveryScopes() {
  static const std::set<std::string> scopes{"user-read-recently-played", "user-top-read"};
  return scopes;
}

std::vector<std::string> SpotifyPermissions::scopeWords(std::string_view scope) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= scope.size()) {
    const std::size_t end = std::min(scope.find(' ', start), scope.size());
    if (end > start) words.emplace_back(scope.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool SpotifyPermissions::isSpotifyID(std::string_view text) {
  return text.size() == 22 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

SpotifyPermissions::SpotifyPermissions(std::shared_ptr<platform::UserDefaults> defaults,
                                       std::optional<std::string> bundledClientID)
    : defaults_(std::move(defaults)), bundled_(std::move(bundledClientID)) {}

std::optional<std::string> SpotifyPermissions::storedClientID() const { return defaults_->stringValue(clientIDKey); }

std::optional<std::string> SpotifyPermissions::clientID() const { return bundled_ ? bundled_ : storedClientID(); }

bool SpotifyPermissions::granted(const std::optional<std::string>& tokenScope, std::string_view key,
                                 const std::vector<std::string>& needed) const {
  const auto client = clientID();
  if (!client) return false;
  if (tokenScope) return containsAll(scopeWords(*tokenScope), needed);
  return defaults_->stringValue(key) == client;
}

bool SpotifyPermissions::canStream(const std::optional<std::string>& tokenScope) const {
  return granted(tokenScope, streamingKey, {"streaming"});
}

bool SpotifyPermissions::canReadLibrary(const std::optional<std::string>& tokenScope) const {
  return granted(tokenScope, libraryKey, {"user-library-read"});
}

bool SpotifyPermissions::canReadDiscovery(const std::optional<std::string>& tokenScope) const {
  const auto& scopes = discoveryScopes();
  return granted(tokenScope, discoveryKey, std::vector<std::string>(scopes.begin(), scopes.end()));
}

std::set<std::string> SpotifyPermissions::grantedEditScopes(const std::optional<std::string>& tokenScope) const {
  std::set<std::string> granted;
  if (tokenScope) {
    for (auto& word : scopeWords(*tokenScope))
      if (editScopes().contains(word)) granted.insert(word);
    return granted;
  }
  if (clientID() != storedClientID()) return granted;
  for (auto& scope : defaults_->stringListValue(editScopesKey).value_or(std::vector<std::string>{}))
    if (editScopes().contains(scope)) granted.insert(scope);
  return granted;
}

void SpotifyPermissions::rememberPermissions(const std::optional<std::string>& scope, const std::string& client) {
  const auto words = scope ? scopeWords(*scope) : std::vector<std::string>{};
  if (scope) {
    std::vector<std::string> edits;
    for (auto& word : words)
      if (editScopes().contains(word)) edits.push_back(word);
    std::sort(edits.begin(), edits.end());
    edits.erase(std::unique(edits.begin(), edits.end()), edits.end());
    defaults_->setStringList(editScopesKey, edits);
    const auto& discovery = discoveryScopes();
    if (containsAll(words, std::vector<std::string>(discovery.begin(), discovery.end()))) {
      defaults_->setString(discoveryKey, client);
    } else {
      defaults_->remove(discoveryKey);
    }
  }
  for (auto [needed, key] : {std::pair{std::string_view("streaming"), streamingKey},
                             std::pair{std::string_view("user-library-read"), libraryKey}}) {
    if (!scope || contains(words, needed)) {
      defaults_->setString(key, client);
    } else {
      defaults_->remove(key);
    }
  }
}

void SpotifyPermissions::forget() {
  for (auto key : {libraryKey, discoveryKey, streamingKey, editScopesKey}) defaults_->remove(key);
}

nlohmann::json SpotifyPermissions::signInPermissions(bool persistent, const std::optional<std::string>& tokenScope) const {
  const auto edits = grantedEditScopes(tokenScope);
  return {{"persistent", persistent},
          {"canStream", canStream(tokenScope)},
          {"canReadLibrary", canReadLibrary(tokenScope)},
          {"canReadDiscovery", canReadDiscovery(tokenScope)},
          {"canEditPlaylists", edits.contains("playlist-modify-public") || edits.contains("playlist-modify-private")},
          {"canLike", edits.contains("user-library-modify")}};
}

}  // namespace quillmere::spotify
