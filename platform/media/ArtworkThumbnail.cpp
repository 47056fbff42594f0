#include "platform/media/ArtworkThumbnail.hpp"

#include <vips/vips.h>
// Not included by vips.h in 8.14, though its switch is public API.
#include <vips/vector.h>

#include <mutex>

namespace quillmere::platform {
namespace {

// Pictures come from files anyone can make. Only the common still-image
// decoders may run on them: libvips would otherwise hand unknown bytes to
// loaders such as ImageMagick, PDF or SVG renderers, which are far larger
// attack surfaces and can reach other files.
constexpr const char* allowedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp",
                                          "VipsForeignLoadHeif", "VipsForeignLoadGif",  "VipsForeignLoadTiff"};

bool startVips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("quillmere") != 0) return;
    // Thumbnails are made once per picture; caching operations would only keep
    // decoded images alive.
    vips_cache_set_max(0);
    // The scanner makes thumbnails on several threads at once. Debian's liborc
    // (0.4.33) double-frees when vips' vector paths run concurrently, and vips'
    // own worker threads only add contention to our parallel readers.
    vips_vector_set_enabled(FALSE);
    vips_concurrency_set(1);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const auto* loader : allowedLoaders) vips_operation_block_set(loader, FALSE);
    started = true;
  });
  return started;
}

struct ImageReference {
  VipsImage* image = nullptr;
  ~ImageReference() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

std::optional<Bytes> makeJpegThumbnail(ByteView image, int maxPixelSize) {
  if (image.empty() || !startVips()) return std::nullopt;
  ImageReference thumbnail;
  // Shrink-on-load with the EXIF orientation applied; VIPS_SIZE_DOWN keeps a
  // small picture at its own size.
  if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(image.data()), image.size(), &thumbnail.image, maxPixelSize,
                            "height", maxPixelSize, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(thumbnail.image, &buffer, &length, "strip", TRUE, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Bytes jpeg(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return jpeg;
}

}  // namespace quillmere::platform
