#pragma once

#include <functional>
#include <string>

#include "bridges/BridgeFactories.hpp"
#include "extras/RadioMetadataConnection.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::extras {

// What the program gives the radio-title and video-overlay bridges.
struct MediaBridgeServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the bridges
  // The video service's privacy-enhanced embed host and its main web host (a
  // host, or a base URL: https, or http on loopback for a local stand-in).
  std::string videoEmbedHost = "www.youtube-nocookie.com";
  std::string videoSiteHost = "www.youtube.com";
  // The person's browser when absent.
  std::function<void(const std::string& url)> openOutside;
  RadioWatchTiming radioTiming;
};

// Fills the "radioNowPlaying" and "youtubeEmbed" factories. A video host that
// is no usable service address leaves the overlay out.
void addMediaBridges(bridges::BridgeFactories& factories, MediaBridgeServices services);

}  // namespace quillmere::extras
