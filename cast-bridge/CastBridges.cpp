#include "cast-bridge/CastBridges.hpp"

#include "cast-bridge/CorvaneReceiverSession.hpp"

namespace quillmere::cast {

void addCastBridge(bridges::BridgeFactories& factories, CastBridgeServices services) {
  auto shared = std::make_shared<CastBridgeServices>(std::move(services));
  factories.chromecast = [shared](const std::string& origin,
                                  bridges::CastServices cast) -> std::shared_ptr<bridges::CastBridge> {
    Chromecast::Environment environment;
    environment.main = shared->main;
    environment.workers = shared->runtime->workerExecutor();
    environment.background = shared->runtime->backgroundExecutor();
    environment.session = shared->makeSession
                              ? shared->makeSession()
                              : std::make_shared<CorvaneReceiverSession>(shared->main, shared->runtime->backgroundExecutor());
    environment.discover = shared->discover ? shared->discover : [] { return corvane::CastDiscovery::events(); };
    environment.makeFolder = [shared] { return shared->folder ? shared->folder : platform::PrivateFolder::forTemporaryFiles(); };
    environment.clock = shared->clock;
    environment.timing = shared->timing;
    return Chromecast::create(origin, std::move(cast), std::move(environment));
  };
}

}  // namespace quillmere::cast
