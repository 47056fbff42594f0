#include "spotify/SpotifyServices.hpp"

#include "platform/net/ServiceUrl.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::spotify {

namespace {

void useSetting(const platform::UserDefaults& defaults, std::string_view key, platform::Url& address) {
  if (auto setting = defaults.stringValue(key)) {
    if (auto url = platform::serviceUrl(*setting)) address = std::move(*url);
  }
}

std::string withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

SpotifyServices SpotifyServices::fromDefaults(const platform::UserDefaults& defaults) {
  SpotifyServices services;
  useSetting(defaults, accountsKey, services.accounts);
  useSetting(defaults, webApiKey, services.webApi);
  useSetting(defaults, playbackScriptKey, services.playbackScript);
  return services;
}

platform::Url SpotifyServices::below(const platform::Url& base, std::string_view relative) {
  return platform::Url::make(withoutTrailingSlash(base.text()) + "/" + std::string(relative));
}

std::string SpotifyServices::apiBase() const { return withoutTrailingSlash(webApi.text()) + "/v1"; }

}  // namespace quillmere::spotify
