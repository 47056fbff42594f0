#pragma once

// Threads: a plain value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace quillmere::spotify {

// One of the lists the page can show (the person's playlists, saved songs
// and albums, listening history, the queue, catalog search, new releases,
// one playlist, album or artist), checked and turned into its one Web API
// request, and what its reply's items are.
struct SpotifyBrowseView {
  // Where a row's entity is inside one item of the reply's list.
  enum class Entity { item, itemTrack, itemAlbum, itemTrackAlbum, itemItemOrTrack };

  std::string name;
  // The path with its query, as `api` takes it.
  std::string path;
  std::int64_t offset = 0;
  std::string rowKind;
  Entity entity = Entity::item;
  // The reply's member holding the list's container ("tracks" of a search); empty: the reply itself.
  std::string container;
  // The container's member holding the items.
  std::string items = "items";
  // Whether a "next" link may give another page.
  bool pages = true;

  // The message body's view, or a SpotifyFailure with the sentence for what
  // is wrong with it. `canReadDiscovery`: the listening-history permission.
  static SpotifyBrowseView from(const std::map<std::string, std::string>& body, bool canReadDiscovery);

  // The reply read as one page: {"rows": [...], "nextOffset": number or null}.
  // Items that cannot be read give no row; a reply of the wrong shape gives none.
  nlohmann::json page(const nlohmann::json& reply) const;
};

}  // namespace quillmere::spotify
