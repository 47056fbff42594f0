#include "extras/MediaBridges.hpp"

#include "extras/RadioNowPlaying.hpp"
#include "extras/YouTubeEmbed.hpp"
#include "platform/net/ServiceUrl.hpp"
#include "platform/ui/OutsideLinks.hpp"

namespace quillmere::extras {

void addMediaBridges(bridges::BridgeFactories& factories, MediaBridgeServices services) {
  factories.radioNowPlaying = [services](const std::string& origin) -> std::shared_ptr<bridges::PageBridge> {
    RadioNowPlaying::Setup setup;
    setup.origin = origin;
    setup.main = services.main;
    setup.runtime = services.runtime;
    setup.timing = services.radioTiming;
    return RadioNowPlaying::create(std::move(setup));
  };
  auto embed = platform::serviceUrl(services.videoEmbedHost);
  auto site = platform::serviceUrl(services.videoSiteHost);
  if (!embed || !site) return;
  factories.youtubeEmbed = [services, embed = *embed, site = *site](const std::string& origin) -> std::shared_ptr<bridges::PageBridge> {
    YouTubeEmbed::Setup setup;
    setup.appOrigin = origin;
    setup.main = services.main;
    setup.embedService = embed;
    setup.apiService = site;
    setup.openOutside = services.openOutside ? services.openOutside : [](const std::string& url) { platform::openOutside(url); };
    return YouTubeEmbed::create(std::move(setup));
  };
}

}  // namespace quillmere::extras
