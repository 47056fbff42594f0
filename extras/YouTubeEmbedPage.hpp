#pragma once

#include <string>

#include "platform/net/Url.hpp"

namespace quillmere::extras {

// The overlay's page: the embed player of one video in a frame filling the
// page, the service's player API, and the reports of the player's state and
// errors sent to "youtubeEmbedEvent" through the bridge relay. Only the
// checked video id and the referrer's host vary from video to video; the two
// service addresses are settings of the program.
//
// The page also answers two fixed scripts of the program, which stand in for
// suspending its media: `window.quillmereOverlay.suspend()` (pause and mute,
// remembering what played) and `.resume()` (restores that).
std::string youTubeOverlayPage(const std::string& videoID, const std::string& referrerHost,
                               const platform::Url& embedService, const platform::Url& apiService);

// The two fixed scripts.
inline constexpr const char* suspendOverlayScript = "window.quillmereOverlay?.suspend();";
inline constexpr const char* resumeOverlayScript = "window.quillmereOverlay?.resume();";

}  // namespace quillmere::extras
