#include "tidal/TrackDetails.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "tidal/LibraryPage.hpp"
#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

using Json = nlohmann::json;

constexpr auto requestTimeout = std::chrono::seconds(12);

std::optional<std::string> nestedText(const Json& object, const char* outer, const char* inner) {
  auto found = object.find(outer);
  if (found == object.end() || !found->is_object()) return std::nullopt;
  auto value = found->find(inner);
  if (value == found->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

Json trackDetailsOf(const Json& document, std::string_view imageHost) {
  if (!document.is_object()) throw TidalError(TidalErrorCode::resourceUnavailable);
  auto data = document.find("data");
  if (data == document.end() || !data->is_object()) throw TidalError(TidalErrorCode::resourceUnavailable);
  auto attributes = data->find("attributes");
  if (attributes == data->end() || !attributes->is_object()) throw TidalError(TidalErrorCode::resourceUnavailable);
  auto title = attributes->find("title");
  if (title == attributes->end() || !title->is_string()) throw TidalError(TidalErrorCode::resourceUnavailable);

  // One element that is not an object makes the whole list count as empty.
  std::vector<const Json*> included;
  if (auto list = document.find("included"); list != document.end() && list->is_array()) {
    for (const auto& element : *list) {
      if (!element.is_object()) {
        included.clear();
        break;
      }
      included.push_back(&element);
    }
  }
  std::string artist;
  const Json* album = nullptr;
  const Json* artwork = nullptr;
  for (const Json* element : included) {
    const auto type = element->find("type");
    if (type == element->end() || !type->is_string()) continue;
    if (*type == "artists") {
      const auto name = nestedText(*element, "attributes", "name");
      if (!name) continue;
      if (!artist.empty()) artist += ", ";
      artist += *name;
    } else if (*type == "albums" && !album) {
      album = element;
    } else if (*type == "artworks" && !artwork) {
      artwork = element;
    }
  }
  Json details = {{"title", title->get<std::string>()},
                  {"artist", artist},
                  {"album", album ? nestedText(*album, "attributes", "title").value_or("") : std::string()}};
  if (artwork) {
    if (std::string url = artworkUrl(*artwork, imageHost); !url.empty()) details["artwork"] = url;
  }
  return details;
}

asio::awaitable<Json> trackDetails(std::shared_ptr<platform::HttpClient> http, const TidalHosts& hosts,
                                   std::string id, std::string token, std::string countryCode) {
  platform::Url url = below(hosts.api, "v2/tracks/" + id);
  url.appendQueryItem("countryCode", countryCode);
  url.appendQueryItem("include", "artists,albums.coverArt");
  platform::HttpRequest request(std::move(url));
  request.timeout = requestTimeout;
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.api+json"}};
  const std::string imageHost = hosts.imageHost;
  auto sending = http->send(std::move(request));
  const platform::HttpResponse response = co_await std::move(sending);
  if (response.status != 200) throw TidalError(TidalErrorCode::resourceUnavailable);
  const Json document = Json::parse(response.text());
  co_return trackDetailsOf(document, imageHost);
}

}  // namespace quillmere::tidal
