#pragma once

// Threads: trackDetails() runs on the caller's executor (the main thread);
// trackDetailsOf() is pure.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "platform/net/HttpClient.hpp"
#include "tidal/TidalHosts.hpp"

namespace quillmere::tidal {

// {"title", "artist", "album"[, "artwork"]} of one OpenAPI track document:
// the artists, album and cover are whichever included resources of those
// types the service sent. Throws TidalError(resourceUnavailable) without a
// "data" object whose attributes have a text "title".
nlohmann::json trackDetailsOf(const nlohmann::json& document, std::string_view imageHost);

// One request for track `id` (1 to 20 digits, checked by the caller) with
// `token`. Throws TidalError(resourceUnavailable) for any status but 200 and
// for a document without a title; transport and JSON errors pass through.
asio::awaitable<nlohmann::json> trackDetails(std::shared_ptr<platform::HttpClient> http, const TidalHosts& hosts,
                                             std::string id, std::string token, std::string countryCode);

}  // namespace quillmere::tidal
