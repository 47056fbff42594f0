#pragma once

#include "corvane/wire/CastMessage.hpp"

#include <cstdint>

namespace corvane::FrameCodec {

// Largest message body a receiver may announce (the 4 header bytes not counted).
inline constexpr std::uint32_t maximumFrameLength = 1048576;

// The 4-byte big-endian length followed by the encoding. The length is not
// checked against the limit: every message the library sends is a small JSON text.
Bytes frame(const CastMessage& message);

}  // namespace corvane::FrameCodec
