#include "tidal/TidalBridges.hpp"

#include "platform/net/HttpClient.hpp"
#include "platform/secrets/SecretStore.hpp"
#include "platform/text/UserRegion.hpp"
#include "platform/ui/OutsideLinks.hpp"
#include "tidal/PreviewPage.hpp"
#include "tidal/TidalRemote.hpp"
#include "tidal/VendorModules.hpp"

#ifndef QUILLMERE_TIDAL_CLIENT_ID
#define QUILLMERE_TIDAL_CLIENT_ID ""
#endif
#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION ""
#endif

namespace quillmere::tidal {

void addTidalBridge(bridges::BridgeFactories& factories, TidalBridgeServices services) {
  factories.tidal = [services](const std::string& origin) -> std::shared_ptr<bridges::TidalBridge> {
    TidalEnvironment environment;
    environment.main = services.main;
    environment.bridgeHttp = std::make_shared<platform::HttpClient>(services.runtime->makeStrand());
    environment.accountHttp = std::make_shared<platform::HttpClient>(services.runtime->makeStrand());
    environment.defaults = services.defaults;
    environment.secrets = platform::makeSecretServiceStore(services.runtime->workers());
    environment.clock = std::make_shared<platform::SystemBootClock>();
    environment.hosts = TidalHosts::fromDefaults(*services.defaults);
    // The build's sign-in app, unless the defaults name another (a local
    // stand-in of TIDAL's services has apps of its own).
    environment.accountClientID =
        services.defaults->stringValue(TidalHosts::signInClientKey).value_or(QUILLMERE_TIDAL_CLIENT_ID);
    environment.openBrowser = [](const std::string& url) { return platform::openOutside(url); };
    environment.countryCode = [] { return platform::userRegionCode().value_or("US"); };

    PreviewPageSetup page;
    page.packages = pinnedVendorPackages();
    page.packageMirror = environment.hosts.packageMirror;
    page.events = environment.hosts.events;
    page.playbackApi = environment.hosts.playbackApi;
    page.appVersion = QUILLMERE_VERSION;
    TidalRemote::PreviewSetup preview;
    preview.pageHtml = previewPageHtml(page);
    return TidalRemote::create(origin, std::move(environment), std::move(preview));
  };
}

}  // namespace quillmere::tidal
