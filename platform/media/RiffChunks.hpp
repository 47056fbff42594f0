#pragma once

#include "platform/media/ByteSource.hpp"

namespace quillmere::platform {

// False when `source` is a WAVE file (RIFF, RF64 or BW64) one of whose chunks
// claims to run past the end of the file; true for everything else, and
// whenever the walk meets something it cannot read as a chunk header.
//
// FFmpeg's WAVE demuxer allocates and zeroes what a tag chunk declares before
// it reads it, so such a file holds gigabytes of memory for a few bytes of
// data. Only the sample data may run past the end: a truncated or
// still-being-written file keeps playing what it holds.
bool riffChunksFit(ByteSource& source);

}  // namespace quillmere::platform
