#include "tidal/LibraryPage.hpp"

#include <array>
#include <unordered_map>
#include <vector>

#include "tidal/TidalHosts.hpp"

namespace quillmere::tidal {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string textOf(const Json* value) { return value && value->is_string() ? value->get<std::string>() : std::string(); }

// An array counts only when every element is an object.
std::vector<const Json*> objectsOf(const Json* value) {
  std::vector<const Json*> objects;
  if (!value || !value->is_array()) return objects;
  for (const auto& element : *value) {
    if (!element.is_object()) return {};
    objects.push_back(&element);
  }
  return objects;
}

const Json* attributeOf(const Json& resource, const char* key) {
  const Json* attributes = member(resource, "attributes");
  return attributes ? member(*attributes, key) : nullptr;
}

std::string keyOf(const Json& resource) { return textOf(member(resource, "type")) + "/" + textOf(member(resource, "id")); }

class IncludedIndex {
 public:
  explicit IncludedIndex(const Json& document) {
    for (const Json* object : objectsOf(member(document, "included"))) byKey_.emplace(keyOf(*object), object);
  }
  const Json* find(const std::string& key) const {
    auto found = byKey_.find(key);
    return found == byKey_.end() ? nullptr : found->second;
  }

 private:
  // emplace keeps the first object of a repeated key.
  std::unordered_map<std::string, const Json*> byKey_;
};

// The included objects that X's relationship `name` links to, in order.
std::vector<const Json*> related(const Json& x, const char* name, const IncludedIndex& index) {
  const Json* relationships = member(x, "relationships");
  if (!relationships || !relationships->is_object()) return {};
  for (const auto& [key, value] : relationships->items()) {
    if (!value.is_object()) return {};
  }
  const Json* relationship = member(*relationships, name);
  const Json* data = relationship ? member(*relationship, "data") : nullptr;
  std::vector<const Json*> linkages = data && data->is_object() ? std::vector<const Json*>{data} : objectsOf(data);
  std::vector<const Json*> found;
  for (const Json* linkage : linkages) {
    if (const Json* object = index.find(keyOf(*linkage))) found.push_back(object);
  }
  return found;
}

const Json* firstRelated(const Json& x, const char* name, const IncludedIndex& index) {
  auto objects = related(x, name, index);
  return objects.empty() ? nullptr : objects.front();
}

bool isRowType(const std::string& type) {
  static constexpr std::array<std::string_view, 4> types = {"tracks", "albums", "playlists", "artists"};
  for (auto known : types) {
    if (type == known) return true;
  }
  return false;
}

std::optional<Json> rowOf(const Json& resource, const IncludedIndex& index, std::string_view imageHost) {
  const Json* indexed = index.find(keyOf(resource));
  const Json& x = indexed ? *indexed : resource;
  const Json* id = member(x, "id");
  const Json* type = member(x, "type");
  const Json* attributes = member(x, "attributes");
  if (!id || !id->is_string() || !type || !type->is_string() || !isRowType(type->get<std::string>()) ||
      !attributes || !attributes->is_object()) {
    return std::nullopt;
  }
  const Json* title = member(*attributes, "title");
  if (!title || !title->is_string()) title = member(*attributes, "name");
  if (!title || !title->is_string()) return std::nullopt;

  std::string artist;
  const auto artists = related(x, "artists", index);
  for (const Json* each : artists) {
    const Json* name = attributeOf(*each, "name");
    if (!name || !name->is_string()) continue;
    if (!artist.empty()) artist += ", ";
    artist += name->get<std::string>();
  }
  const Json* album = firstRelated(x, "albums", index);
  const Json* artwork = firstRelated(x, "coverArt", index);
  if (!artwork) artwork = firstRelated(x, "profileArt", index);
  if (!artwork && album) artwork = firstRelated(*album, "coverArt", index);

  Json row = Json::object();
  row["id"] = id->get<std::string>();
  row["type"] = type->get<std::string>();
  row["title"] = title->get<std::string>();
  row["artist"] = artist;
  row["album"] = album ? textOf(attributeOf(*album, "title")) : std::string();
  row["artistId"] = artists.empty() ? std::string() : textOf(member(*artists.front(), "id"));
  row["albumId"] = album ? textOf(member(*album, "id")) : std::string();
  row["artwork"] = artwork ? artworkUrl(*artwork, imageHost) : std::string();
  row["duration"] = textOf(member(*attributes, "duration"));
  return row;
}

std::string originOf(const platform::Url& url) {
  std::string origin = url.scheme() + "://" + url.host();
  if (auto port = url.port()) origin += ":" + std::to_string(*port);
  return origin;
}

}  // namespace

std::string artworkUrl(const Json& artwork, std::string_view imageHost) {
  const Json* attributes = member(artwork, "attributes");
  for (const Json* file : objectsOf(attributes ? member(*attributes, "files") : nullptr)) {
    const std::string href = textOf(member(*file, "href"));
    if (href.empty()) continue;
    auto url = platform::Url::parse(href);
    if (url && url->scheme() == "https" && url->host() == imageHost) return href;
  }
  return {};
}

std::optional<std::string> nextCursor(const Json& document, const platform::Url& api) {
  const Json* links = member(document, "links");
  const Json* next = links ? member(*links, "next") : nullptr;
  if (next && next->is_object()) next = member(*next, "href");
  if (!next || !next->is_string()) return std::nullopt;
  const std::string link = next->get<std::string>();
  // The service writes its links relative to the API ("/albums/1/...?...").
  auto url = platform::Url::parse(link);
  if (!url) {
    const std::string base = below(api, "v2/").text();
    url = platform::Url::parse(!link.empty() && link.front() == '/' ? originOf(api) + link : base + link);
  }
  if (!url) return std::nullopt;
  return url->queryValue("page[cursor]");
}

Json libraryPage(const Json& document, std::string_view imageHost, const platform::Url& api) {
  const IncludedIndex index(document);
  Json rows = Json::array();
  for (const Json* resource : objectsOf(member(document, "data"))) {
    if (auto row = rowOf(*resource, index, imageHost)) rows.push_back(std::move(*row));
  }
  return {{"rows", std::move(rows)}, {"more", nextCursor(document, api).value_or("")}};
}

}  // namespace quillmere::tidal
