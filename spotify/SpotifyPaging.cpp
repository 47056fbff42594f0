#include "spotify/SpotifyPaging.hpp"

#include <string>
#include <string_view>

#include "platform/net/Url.hpp"
#include "spotify/SpotifyFieldText.hpp"

namespace quillmere::spotify {

std::optional<std::int64_t> offsetInNextLink(const nlohmann::json& next) {
  if (!next.is_string()) return std::nullopt;
  // Read as the query of a link, absolute or not: only its items matter.
  std::string_view link = next.get_ref<const std::string&>();
  const auto question = link.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = link.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = item.find('=');
    const auto name = platform::percentDecode(item.substr(0, equals));
    if (!name || *name != "offset") continue;
    if (equals == std::string_view::npos) return std::nullopt;
    const auto value = platform::percentDecode(item.substr(equals + 1));
    return value ? decimalInteger(*value) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmere::spotify
