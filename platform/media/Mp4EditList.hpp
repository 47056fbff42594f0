#pragma once

#include "platform/media/ByteSource.hpp"

#include <cstdint>
#include <optional>

namespace quillmere::platform {

// The exact number of frames an MP4 audio track plays, from its own boxes:
// the media duration (mdhd) less the priming that its one edit skips (elst
// media time), both in the track's time scale. FFmpeg's demuxer instead ends
// the track where the edit's duration says, and that is counted in the
// movie's time scale (1/1000 s in files FFmpeg writes), so it lands up to a
// millisecond off the last real sample.
//
// Nothing when the track has no such edit, when its edit really shortens the
// media (a duration more than one movie tick away from the media's end), or
// when the boxes cannot be read. Reads `source` and leaves its offset where it
// was. `trackId` is the tkhd track id; `rate` the decoded sample rate.
std::optional<std::int64_t> mp4EditedFrameCount(ByteSource& source, std::uint32_t trackId, int rate);

}  // namespace quillmere::platform
