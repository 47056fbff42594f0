#pragma once

// Threads: pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/Url.hpp"
#include "tidal/VendorModules.hpp"

namespace quillmere::tidal {

// The hidden preview page's base URL: its origin, the one URL its view may
// navigate to, and the one page whose top frame reaches "tidalPlayback".
inline constexpr std::string_view previewPageUrl = "https://app.quillmere.player/tidal-preview";

struct PreviewPageSetup {
  // The player and event-producer packages (others are ignored).
  std::vector<VendorPackage> packages;
  // Where the modules come from: "<mirror><name>@<version>/<file>".
  platform::Url packageMirror = platform::Url::make("https://cdn.jsdelivr.net/npm/");
  // The event-collection host ("api/event-batch", "api/public/event-batch").
  platform::Url events = platform::Url::make("https://ec.tidal.com/");
  // The player module's playback API.
  platform::Url playbackApi = platform::Url::make("https://api.tidal.com/v1");
  std::string appVersion;
};

// The URL a package's file is imported from.
std::string moduleUrl(const PreviewPageSetup& setup, const VendorPackage& package, const VendorFile& file);

// The page: an import map that gives every module file its integrity value
// (WebKit refuses a module, or any chunk it imports, whose bytes differ), and
// one module script that imports the two packages, sets them up with the
// bridge's tokens, defines window.tidalPlayer and posts "ready" to
// "tidalPlayback", or "failed". Every value in it is written as a JSON literal
// with "<" escaped, so no setting can end a script early.
std::string previewPageHtml(const PreviewPageSetup& setup);

}  // namespace quillmere::tidal
