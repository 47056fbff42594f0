#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::library {

// The mount point of the file system holding `folder` (a canonical path): the
// highest ancestor still on the folder's device, "/" for the root file system.
// Throws LibraryError: the system's error when the folder cannot be looked at,
// noSuchFile when it is not a directory.
std::string volumePath(const std::filesystem::path& folder);

// Whether a folder last scanned on the volume `saved` (or, for an old record
// without one, at `directory`) now looks like it sits on the empty mount-point
// folder of a volume that is not mounted: it would then be scanned as empty
// and lose its tracks.
bool volumeIsMissing(const std::optional<std::string>& saved, const std::filesystem::path& directory,
                     const std::string& current);

}  // namespace quillmere::library
