#pragma once

// Threads: constants.

#include <string>
#include <vector>

namespace quillmere::tidal {

// One module file of a vendor package and the Subresource Integrity value of
// its bytes ("sha384-" and the Base64 digest).
struct VendorFile {
  std::string path;  // within the package, "dist/index.js"
  std::string integrity;
};

// A pinned npm package whose modules the preview page imports: its entry and
// every chunk that entry imports, statically or dynamically.
struct VendorPackage {
  std::string name;     // "@tidal-music/player"
  std::string version;  // "0.11.3"
  std::string entry;    // "dist/index.js"
  std::vector<VendorFile> files;
};

inline constexpr const char* playerPackage = "@tidal-music/player";
inline constexpr const char* eventProducerPackage = "@tidal-music/event-producer";

// The packages this build pinned, with integrity values computed at build time
// from the files that npm installed from the lockfile.
const std::vector<VendorPackage>& pinnedVendorPackages();

}  // namespace quillmere::tidal
