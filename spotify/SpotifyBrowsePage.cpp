// Reading one browse reply: every view's items become rows of one shape.
#include <algorithm>

#include "spotify/SpotifyBrowseView.hpp"
#include "spotify/SpotifyJson.hpp"
#include "spotify/SpotifyPaging.hpp"
#include "spotify/SpotifyPermissions.hpp"

namespace quillmere::spotify {

namespace {

using nlohmann::json;
using Entity = SpotifyBrowseView::Entity;

constexpr std::int64_t smallestArtwork = 200;
constexpr std::int64_t largestArtwork = 350;

// A list member whose every element is an object; an empty list otherwise.
const json& objectList(const json& entity, std::string_view key) {
  static const json none = json::array();
  const json* list = listAt(entity, key);
  if (!list || !std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); })) return none;
  return *list;
}

const json* entityOf(const json& item, Entity entity) {
  if (!item.is_object()) return nullptr;
  switch (entity) {
    case Entity::item: return &item;
    case Entity::itemTrack: return objectAt(item, "track");
    case Entity::itemAlbum: return objectAt(item, "album");
    case Entity::itemTrackAlbum: {
      const json* track = objectAt(item, "track");
      return track ? objectAt(*track, "album") : nullptr;
    }
    case Entity::itemItemOrTrack: {
      const json* inner = objectAt(item, "item");
      return inner ? inner : objectAt(item, "track");
    }
  }
  return nullptr;
}

std::string artistText(const json& entity) {
  std::string text;
  for (const json& artist : objectList(entity, "artists")) {
    if (const std::string* name = textAt(artist, "name")) {
      if (!text.empty()) text += ", ";
      text += *name;
    }
  }
  if (!text.empty()) return text;
  const json* owner = objectAt(entity, "owner");
  const std::string* shown = owner ? textAt(*owner, "display_name") : nullptr;
  return shown ? *shown : std::string();
}

json artistList(const json& entity) {
  json artists = json::array();
  for (const json& artist : objectList(entity, "artists")) {
    const std::string* name = textAt(artist, "name");
    if (!name || name->empty()) continue;
    json entry{{"name", *name}};
    const std::string* id = textAt(artist, "id");
    if (id && SpotifyPermissions::isSpotifyID(*id)) entry = {{"id", *id}, {"name", *name}};
    artists.push_back(std::move(entry));
  }
  return artists;
}

const json* chosenImage(const json& entity) {
  const json& images = objectList(entity, "images");
  for (const json& image : images) {
    const auto width = image.find("width");
    if (!image.empty() && width != image.end() && width->is_number_integer() &&
        width->get<std::int64_t>() >= smallestArtwork && width->get<std::int64_t>() <= largestArtwork) {
      return &image;
    }
  }
  return images.empty() ? nullptr : &images.front();
}

std::optional<std::string> yearOf(const json& entity) {
  const std::string* date = textAt(entity, "release_date");
  if (!date || date->size() < 4) return std::nullopt;
  const std::string year = date->substr(0, 4);
  if (!std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return year;
}

json rowOf(const json& entity, const std::string& kind, std::int64_t position) {
  const json* album = objectAt(entity, "album");
  const std::string* albumName = album ? textAt(*album, "name") : nullptr;
  const auto duration = entity.find("duration_ms");
  const auto playable = entity.find("is_playable");
  json row{{"id", *textAt(entity, "id")},
           {"kind", kind},
           {"title", *textAt(entity, "name")},
           {"artist", artistText(entity)},
           {"album", albumName ? *albumName : std::string()},
           {"duration", duration != entity.end() && duration->is_number_integer() ? duration->get<std::int64_t>() : 0},
           {"position", position},
           {"playable", playable != entity.end() && playable->is_boolean() ? playable->get<bool>() : true}};
  if (kind == "track" || kind == "album") {
    row["artists"] = artistList(entity);
    const std::string* albumID = album ? textAt(*album, "id") : nullptr;
    if (albumID && SpotifyPermissions::isSpotifyID(*albumID)) row["albumId"] = *albumID;
  }
  if (kind == "album") {
    const json* image = chosenImage(entity);
    if (const std::string* url = image ? textAt(*image, "url") : nullptr) row["artwork"] = *url;
    if (auto year = yearOf(entity)) row["year"] = *year;
  }
  return row;
}

bool readable(const json& entity, const std::string& kind) {
  const std::string* id = textAt(entity, "id");
  if (!id || !SpotifyPermissions::isSpotifyID(*id) || !textAt(entity, "name")) return false;
  if (kind != "track") return true;
  // Episodes, other entries and local files are no tracks of Spotify's to play.
  const std::string* type = textAt(entity, "type");
  const auto local = entity.find("is_local");
  return type && *type == "track" && !(local != entity.end() && local->is_boolean() && local->get<bool>());
}

}  // namespace

json SpotifyBrowseView::page(const json& reply) const {
  json page{{"rows", json::array()}, {"nextOffset", nullptr}};
  const json* box = container.empty() ? &reply : objectAt(reply, container);
  if (!box || !box->is_object()) return page;
  const json* list = listAt(*box, items);
  if (!list) return page;
  for (std::size_t index = 0; index < list->size(); ++index) {
    const json* entity = entityOf((*list)[index], this->entity);
    if (!entity || !entity->is_object() || !readable(*entity, rowKind)) continue;
    page["rows"].push_back(rowOf(*entity, rowKind, offset + static_cast<std::int64_t>(index)));
  }
  if (!pages || list->empty()) return page;
  const auto next = box->find("next");
  if (next == box->end() || !next->is_string()) return page;
  const std::int64_t candidate =
      offsetInNextLink(*next).value_or(offset + static_cast<std::int64_t>(list->size()));
  if (candidate > offset && candidate <= highestOffset) page["nextOffset"] = candidate;
  return page;
}

}  // namespace quillmere::spotify
