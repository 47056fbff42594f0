#pragma once

#include <optional>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// A JPEG of the first image in `image` (any format libvips decodes), turned
// upright by its orientation tag, its longer side at most `maxPixelSize` and
// never enlarged, with all metadata stripped. Nothing when the bytes are not a
// decodable image or encoding fails.
std::optional<Bytes> makeJpegThumbnail(ByteView image, int maxPixelSize = 256);

}  // namespace quillmere::platform
