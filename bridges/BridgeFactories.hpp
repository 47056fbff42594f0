#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridges/CastServices.hpp"
#include "bridges/MediaMap.hpp"
#include "bridges/PageBridge.hpp"
#include "bridges/ServiceBridges.hpp"

namespace quillmere::bridges {

// How each subsystem's bridges are made. A missing factory means the subsystem
// has not landed: its bridge is neither created nor registered.
struct BridgeFactories {
  // Made when the delegate is constructed, in this order.
  std::function<std::shared_ptr<TidalBridge>(const std::string& origin)> tidal;
  std::function<std::shared_ptr<SpotifyBridge>(const std::string& origin)> spotify;
  std::function<std::shared_ptr<SystemAudioVisualizer>(const std::string& origin)> systemAudio;
  // Made when the player opens.
  std::function<std::shared_ptr<PageBridge>(const std::string& origin, const std::string& mediaRoot,
                                            std::function<void(MediaMap)> updateMediaFiles)>
      library;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin, const std::string& folderMediaRoot,
                                            std::function<void(const MediaMap&)> registerMedia)>
      folderBrowser;
  std::function<std::shared_ptr<CastBridge>(const std::string& origin, CastServices services)> chromecast;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin)> radioNowPlaying;
  std::function<std::shared_ptr<PageBridge>(const std::string& origin)> youtubeEmbed;
};

}  // namespace quillmere::bridges
