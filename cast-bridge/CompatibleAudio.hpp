#pragma once

#include <filesystem>

#include "cast-bridge/InFlightFiles.hpp"
#include "platform/store/PrivateFolder.hpp"

namespace quillmere::cast {

// Converts a local file that a receiver refused (or that it is not sent as it
// is) into the form receivers play: stereo AAC at 44100 Hz in a new .m4a file
// "quillmere-cast-<UUID>.m4a" of `folder`, private from its creation. The
// file is recorded in `inFlight` as soon as it exists.
//
// The source must be a regular file named without symbolic links, else
// CastFailure "The selected audio file is unavailable." (and no file is made).
// Any later failure, a source without decodable audio included, deletes the
// new file and throws CastFailure "This Chromecast couldn’t play the original
// file, and Quillmere couldn’t convert it to stereo AAC.".
//
// Threads: any; blocks for the whole conversion, so it runs on the worker pool.
std::filesystem::path encodeCompatibleAudio(const std::filesystem::path& source, const platform::PrivateFolder& folder,
                                            InFlightFiles& inFlight);

}  // namespace quillmere::cast
