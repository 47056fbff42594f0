#include "tidal/TidalHosts.hpp"

#include "platform/net/ServiceUrl.hpp"

namespace quillmere::tidal {

namespace {

void apply(const platform::UserDefaults& defaults, std::string_view key, platform::Url& target) {
  if (auto setting = defaults.stringValue(key)) {
    if (auto url = platform::serviceUrl(*setting)) target = *url;
  }
}

}  // namespace

TidalHosts TidalHosts::fromDefaults(const platform::UserDefaults& defaults) {
  TidalHosts hosts;
  apply(defaults, tokenKey, hosts.token);
  apply(defaults, loginKey, hosts.login);
  apply(defaults, apiKey, hosts.api);
  apply(defaults, packageMirrorKey, hosts.packageMirror);
  apply(defaults, eventKey, hosts.events);
  apply(defaults, playbackApiKey, hosts.playbackApi);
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
