#include "spotify/SpotifyServices.hpp"

#include "platform/net/ServiceUrl.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::spotify {

namespace {

std::string withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

SpotifyServices SpotifyServices::fromDefaults(const platform::UserDefaults& defaults) {
  SpotifyServices services;
  platform::useServiceSetting(defaults.stringValue(accountsKey), services.accounts);
  platform::useServiceSetting(defaults.stringValue(webApiKey), services.webApi);
  platform::useServiceSetting(defaults.stringValue(playbackScriptKey), services.playbackScript);
  return services;
}

platform::Url SpotifyServices::below(const platform::Url& base, std::string_view relative) {
  return platform::Url::make(withoutTrailingSlash(base.text()) + "/" + std::string(relative));
}

std::string SpotifyServices::apiBase() const { return withoutTrailingSlash(webApi.text()) + "/v1"; }

}  // namespace quillmere::spotify
