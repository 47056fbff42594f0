#pragma once

#include <string>

namespace quillmere::app {

// The program's fixed addresses and texts that belong to the product rather
// than to any one window. The update site can be replaced through the defaults
// key "quillmere-update-site" (an https or loopback http base URL ending in "/"),
// which is how a local test service stands in for the real one.
struct AppSettings {
  std::string supportEmail = "mailto:support@quillmere.app";
  std::string supportAddressText = "support@quillmere.app";
  std::string site = "https://quillmere.app/";
  std::string authorCredit = "Made by the Quillmere developers.";
  // The privacy-enhanced video embed player, the host the video overlay uses too.
  std::string videoEmbedHost = "www.youtube-nocookie.com";
  // The video service's own site, which serves the embed player's script API.
  std::string videoSiteHost = "www.youtube.com";
  // The host of Spotify's web player links.
  std::string spotifyWebHost = "open.spotify.com";

  static constexpr const char* updateSiteKey = "quillmere-update-site";
};

}  // namespace quillmere::app
