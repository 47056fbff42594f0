#pragma once

// Threads: pure functions.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Url.hpp"

namespace quillmere::tidal {

// A JSON:API document of the OpenAPI flattened for the page:
// {"rows": [row...], "more": next cursor or ""}. Each row has nine text keys
// ("id", "type", "title", "artist", "album", "artistId", "albumId",
// "artwork", "duration"), empty where the document has no value. Anything
// missing or mistyped inside the document only drops rows or leaves fields
// empty.
//
// `api` is the OpenAPI's base (its "v2/" is below it): the service writes its
// "next" links relative to it. Artwork is taken only from https URLs on
// exactly `imageHost`.
nlohmann::json libraryPage(const nlohmann::json& document, std::string_view imageHost, const platform::Url& api);

// The "page[cursor]" of a document's next link, if it has one.
std::optional<std::string> nextCursor(const nlohmann::json& document, const platform::Url& api);

// The first https URL on exactly `imageHost` among the "href"s of an artwork
// resource's "files"; empty when there is none.
std::string artworkUrl(const nlohmann::json& artwork, std::string_view imageHost);

}  // namespace quillmere::tidal
