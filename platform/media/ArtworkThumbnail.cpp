#include "platform/media/ArtworkThumbnail.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <vips/vips.h>
// Not included by vips.h in 8.14, though its switch is public API.
#include <vips/vector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// One plane of a decoded picture.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

std::optional<Bytes> saveJpeg(VipsImage* image) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image, &buffer, &length, "strip", TRUE, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Bytes jpeg(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return jpeg;
}

// The stored size of a JPEG from its frame header; nothing when the markers
// before it do not hold together within the bytes.
std::optional<std::pair<int, int>> jpegSize(ByteView data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
    if (length < 2 || at + 2 + length > data.size()) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return std::nullopt;
      const int height = data[at + 5] << 8 | data[at + 6];
      const int width = data[at + 7] << 8 | data[at + 8];
      if (width <= 0 || height <= 0) return std::nullopt;
      return std::pair(width, height);
    }
    at += 2 + length;
  }
  return std::nullopt;
}

struct CodecContext {
  AVCodecContext* context = nullptr;
  ~CodecContext() { avcodec_free_context(&context); }
};
struct FrameReference {
  AVFrame* frame = av_frame_alloc();
  ~FrameReference() { av_frame_free(&frame); }
};
struct PacketReference {
  AVPacket* packet = av_packet_alloc();
  ~PacketReference() { av_packet_free(&packet); }
};

// The scaler contexts of this thread, one for the luma plane and one for the
// chroma planes, kept from one picture to the next: covers of a library come
// in few sizes, and making a context is a good part of the cost of scaling.
class PlaneScalers {
 public:
  ~PlaneScalers() {
    for (auto* context : contexts_) sws_freeContext(context);
  }
  SwsContext* get(int slot, int fromWidth, int fromHeight, int toWidth, int toHeight) {
    // Area-weighted (a tent widened by the reduction): every source sample counts.
    contexts_[slot] =
        sws_getCachedContext(contexts_[slot], fromWidth, fromHeight, AV_PIX_FMT_GRAY8, toWidth, toHeight,
                             AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    return contexts_[slot];
  }

 private:
  SwsContext* contexts_[2] = {nullptr, nullptr};
};

// One plane of the frame at the given size: reduced (or, for chroma stored at
// a lower rate, enlarged) by FFmpeg's scaler. Nothing when it cannot scale it.
std::optional<Pixels> scaledPlane(const AVFrame* frame, int index, int fromWidth, int fromHeight, int width,
                                  int height) {
  Pixels plane{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  if (width == fromWidth && height == fromHeight) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(plane.samples.data() + static_cast<std::size_t>(y) * width,
                  frame->data[index] + static_cast<std::ptrdiff_t>(y) * frame->linesize[index], width);
    }
    return plane;
  }
  thread_local PlaneScalers scalers;
  SwsContext* scaler = scalers.get(index == 0 ? 0 : 1, fromWidth, fromHeight, width, height);
  if (!scaler) return std::nullopt;
  // The scaler writes whole aligned rows; the plane keeps only the picture.
  const int stride = FFALIGN(width, 64);
  std::unique_ptr<std::uint8_t, decltype(&av_free)> rows(
      static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(stride) * height)), &av_free);
  if (!rows) return std::nullopt;
  const std::uint8_t* const source[4] = {frame->data[index], nullptr, nullptr, nullptr};
  const int sourceStride[4] = {frame->linesize[index], 0, 0, 0};
  std::uint8_t* const target[4] = {rows.get(), nullptr, nullptr, nullptr};
  const int targetStride[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler, source, sourceStride, 0, fromHeight, target, targetStride) != height)
    return std::nullopt;
  for (int y = 0; y < height; ++y) {
    std::memcpy(plane.samples.data() + static_cast<std::size_t>(y) * width,
                rows.get() + static_cast<std::ptrdiff_t>(y) * stride, width);
  }
  return plane;
}

// The plane as it is shown under an EXIF orientation (1 to 8).
Pixels upright(const Pixels& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const bool turned = orientation >= 5;
  Pixels out{turned ? in.height : in.width, turned ? in.width : in.height, {}};
  out.samples.resize(in.samples.size());
  const int w = in.width, h = in.height;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      out.samples[static_cast<std::size_t>(y) * out.width + x] = in.samples[static_cast<std::size_t>(sy) * w + sx];
    }
  }
  return out;
}

// Close to the usual encoders' default quality of 75.
constexpr int jpegQuantiser = 4;

std::optional<Bytes> encodeJpeg(const Pixels& luma, const Pixels& blue, const Pixels& red) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  CodecContext encoder{avcodec_alloc_context3(codec)};
  FrameReference picture;
  PacketReference packet;
  if (!encoder.context || !picture.frame || !packet.packet) return std::nullopt;
  encoder.context->width = luma.width;
  encoder.context->height = luma.height;
  encoder.context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  encoder.context->color_range = AVCOL_RANGE_JPEG;
  encoder.context->time_base = AVRational{1, 1};
  encoder.context->thread_count = 1;
  // Bit-exact output leaves out the encoder's name comment: no metadata at all.
  encoder.context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  encoder.context->global_quality = FF_QP2LAMBDA * jpegQuantiser;
  if (avcodec_open2(encoder.context, codec, nullptr) < 0) return std::nullopt;
  picture.frame->width = luma.width;
  picture.frame->height = luma.height;
  picture.frame->format = AV_PIX_FMT_YUVJ420P;
  picture.frame->color_range = AVCOL_RANGE_JPEG;
  picture.frame->quality = encoder.context->global_quality;
  if (av_frame_get_buffer(picture.frame, 0) < 0) return std::nullopt;
  const Pixels* planes[] = {&luma, &blue, &red};
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < planes[i]->height; ++y) {
      std::memcpy(picture.frame->data[i] + static_cast<std::ptrdiff_t>(y) * picture.frame->linesize[i],
                  planes[i]->samples.data() + static_cast<std::size_t>(y) * planes[i]->width, planes[i]->width);
    }
  }
  if (avcodec_send_frame(encoder.context, picture.frame) < 0) return std::nullopt;
  if (avcodec_receive_packet(encoder.context, packet.packet) < 0) return std::nullopt;
  return Bytes(packet.packet->data, packet.packet->data + packet.packet->size);
}

// JPEG decoders can scale by 1/2, 1/4 or 1/8 while decoding, for a small part
// of the cost of decoding every pixel. libvips' thumbnail keeps a factor of two
// for its final reduce, so it decodes a 600-pixel cover whole, reduces it
// without vector code, and its shared machinery makes threads wait for one
// another. Here FFmpeg's JPEG decoder shrinks as far as it can while the longer
// side stays at least the target, FFmpeg's scaler (vector code that is safe on
// many threads) reduces the rest plane by plane, and the planes go to the JPEG
// encoder as they are, without a trip through RGB.
// Nothing when the bytes are not a JPEG of a kind handled here (CMYK, 12-bit,
// undecodable); the general path then decides.
std::optional<Bytes> jpegThumbnail(ByteView image, int maxPixelSize) {
  const auto size = jpegSize(image);
  if (!size) return std::nullopt;
  const auto [fullWidth, fullHeight] = *size;
  const int longer = std::max(fullWidth, fullHeight);
  int lowres = 0;
  while (lowres < 3 && ((longer + (2 << lowres) - 1) >> (lowres + 1)) >= maxPixelSize) ++lowres;

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::nullopt;
  CodecContext decoder{avcodec_alloc_context3(codec)};
  FrameReference frame;
  PacketReference packet;
  if (!decoder.context || !frame.frame || !packet.packet) return std::nullopt;
  decoder.context->lowres = lowres;
  decoder.context->thread_count = 1;
  if (avcodec_open2(decoder.context, codec, nullptr) < 0) return std::nullopt;
  // The decoder reads a little past the end; the packet's own buffer is padded.
  if (av_new_packet(packet.packet, static_cast<int>(image.size())) < 0) return std::nullopt;
  std::memcpy(packet.packet->data, image.data(), image.size());
  if (avcodec_send_packet(decoder.context, packet.packet) < 0) return std::nullopt;
  if (avcodec_receive_frame(decoder.context, frame.frame) < 0) {
    if (avcodec_send_packet(decoder.context, nullptr) < 0 || avcodec_receive_frame(decoder.context, frame.frame) < 0) {
      return std::nullopt;
    }
  }
  const AVFrame* f = frame.frame;
  const auto format = static_cast<AVPixelFormat>(f->format);
  const bool grey = format == AV_PIX_FMT_GRAY8;
  if (!grey && format != AV_PIX_FMT_YUVJ420P && format != AV_PIX_FMT_YUVJ422P && format != AV_PIX_FMT_YUVJ444P &&
      format != AV_PIX_FMT_YUVJ440P && format != AV_PIX_FMT_YUVJ411P) {
    return std::nullopt;
  }
  if (f->width <= 0 || f->height <= 0) return std::nullopt;

  int orientation = 1;
  if (const auto* tag = av_dict_get(f->metadata, "Orientation", nullptr, 0)) {
    orientation = static_cast<int>(std::strtol(tag->value, nullptr, 10));
  }

  // The size comes from the full picture, as if it were reduced whole; stored
  // orientation until the planes are turned upright at the end.
  int width = f->width, height = f->height;
  if (longer > maxPixelSize) {
    const double scale = static_cast<double>(maxPixelSize) / longer;
    width = std::clamp(static_cast<int>(std::lround(fullWidth * scale)), 1, f->width);
    height = std::clamp(static_cast<int>(std::lround(fullHeight * scale)), 1, f->height);
  }
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const auto* description = av_pix_fmt_desc_get(format);
  auto luma = scaledPlane(f, 0, f->width, f->height, width, height);
  std::optional<Pixels> blue =
      Pixels{chromaWidth, chromaHeight,
             std::vector<std::uint8_t>(static_cast<std::size_t>(chromaWidth) * chromaHeight, 128)};
  std::optional<Pixels> red = blue;
  if (!grey) {
    const int w = AV_CEIL_RSHIFT(f->width, description->log2_chroma_w);
    const int h = AV_CEIL_RSHIFT(f->height, description->log2_chroma_h);
    blue = scaledPlane(f, 1, w, h, chromaWidth, chromaHeight);
    red = scaledPlane(f, 2, w, h, chromaWidth, chromaHeight);
  }
  if (!luma || !blue || !red) return std::nullopt;
  return encodeJpeg(upright(*luma, orientation), upright(*blue, orientation), upright(*red, orientation));
}

}  // namespace

std::optional<Bytes> makeJpegThumbnail(ByteView image, int maxPixelSize) {
  if (image.empty() || maxPixelSize <= 0 || !startVips()) return std::nullopt;
  if (auto fast = jpegThumbnail(image, maxPixelSize)) return fast;
  ImageReference thumbnail;
  // Shrink-on-load with the EXIF orientation applied; VIPS_SIZE_DOWN keeps a
  // small picture at its own size.
  if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(image.data()), image.size(), &thumbnail.image, maxPixelSize,
                            "height", maxPixelSize, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  return saveJpeg(thumbnail.image);
}

}  // namespace quillmere::platform
