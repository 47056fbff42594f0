#pragma once

// Threads: any thread.

#include <string>

#include "platform/net/Url.hpp"

namespace quillmere::spotify {

// The hidden playback page: it loads Spotify's Web Playback script from
// `script`, registers a player named "Quillmere", and speaks to the program
// through the bridge relay as "quillmerePlayback": {event, device} for what
// the player reports, {event: "token"} answered with an access token. It
// answers the program's fixed calls `window.quillmereDisconnect()`,
// `window.quillmereGetVolume()` (0 to 1) and `window.quillmereSetVolume(volume)`.
std::string spotifyPlaybackPageText(const platform::Url& script);

}  // namespace quillmere::spotify
