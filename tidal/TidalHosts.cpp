#include "tidal/TidalHosts.hpp"

#include "platform/net/ServiceUrl.hpp"

namespace quillmere::tidal {

TidalHosts TidalHosts::fromDefaults(const platform::UserDefaults& defaults) {
  TidalHosts hosts;
  platform::useServiceSetting(defaults.stringValue(tokenKey), hosts.token);
  platform::useServiceSetting(defaults.stringValue(loginKey), hosts.login);
  platform::useServiceSetting(defaults.stringValue(apiKey), hosts.api);
  platform::useServiceSetting(defaults.stringValue(packageMirrorKey), hosts.packageMirror);
  platform::useServiceSetting(defaults.stringValue(eventKey), hosts.events);
  platform::useServiceSetting(defaults.stringValue(playbackApiKey), hosts.playbackApi);
  if (auto setting = defaults.stringValue(imageKey)) {
    if (auto url = platform::serviceUrl(*setting)) hosts.imageHost = url->host();
  }
  return hosts;
}

platform::Url below(const platform::Url& base, std::string_view relative) {
  std::string text = base.text();
  if (text.empty() || text.back() != '/') text += '/';
  text += relative;
  return platform::Url::make(text);
}

}  // namespace quillmere::tidal
