#include "platform/media/ArtworkThumbnail.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}
#include <vips/vips.h>
// Not included by vips.h in 8.14, though its switch is public API.
#include <vips/vector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Weights of the source samples that make each output sample along one axis: a
// triangle filter widened by the reduction, so every source sample counts.
// Every output has `count` fixed-point weights (zero-padded) that add up to
// exactly `weightOne`, starting at its `first` source sample.
constexpr int weightBits = 12;
constexpr int weightOne = 1 << weightBits;

struct Taps {
  int count = 0;
  std::vector<int> first;
  std::vector<std::int32_t> weights;  // count per output
};

Taps reductionTaps(int from, int to) {
  const double scale = static_cast<double>(to) / from;
  const double support = std::max(1.0, 1.0 / scale);
  Taps taps;
  taps.count = static_cast<int>(std::ceil(2 * support)) + 1;
  taps.first.resize(static_cast<std::size_t>(to));
  taps.weights.assign(static_cast<std::size_t>(to) * taps.count, 0);
  std::vector<double> exact(static_cast<std::size_t>(taps.count));
  for (int o = 0; o < to; ++o) {
    const double centre = (o + 0.5) / scale - 0.5;
    // The window may not run past either edge, so the last outputs start earlier.
    const int first = std::clamp(static_cast<int>(std::floor(centre - support)) + 1, 0, std::max(0, from - taps.count));
    double sum = 0;
    for (int k = 0; k < taps.count; ++k) {
      const int i = first + k;
      exact[k] = i < from ? std::max(0.0, 1.0 - std::abs(i - centre) / support) : 0.0;
      sum += exact[k];
    }
    std::int32_t* weights = &taps.weights[static_cast<std::size_t>(o) * taps.count];
    taps.first[static_cast<std::size_t>(o)] = first;
    if (sum <= 0) {
      const int nearest = std::clamp(static_cast<int>(std::lround(centre)) - first, 0, std::min(taps.count, from) - 1);
      weights[nearest] = weightOne;
      continue;
    }
    std::int32_t total = 0;
    int heaviest = 0;
    for (int k = 0; k < taps.count; ++k) {
      weights[k] = static_cast<std::int32_t>(std::lround(exact[k] / sum * weightOne));
      total += weights[k];
      if (exact[k] > exact[heaviest]) heaviest = k;
    }
    weights[heaviest] += weightOne - total;
  }
  return taps;
}

// Output samples of one row: a fixed number of taps per sample, so the inner
// loop unrolls.
template <int N>
void reduceRow(const std::uint16_t* source, std::uint8_t* target, int width, const Taps& columns) {
  constexpr int shift = weightBits + 8;
  for (int x = 0; x < width; ++x) {
    const std::uint16_t* from = source + columns.first[static_cast<std::size_t>(x)];
    const std::int32_t* w = &columns.weights[static_cast<std::size_t>(x) * N];
    std::int32_t sum = 1 << (shift - 1);
    for (int k = 0; k < N; ++k) sum += w[k] * from[k];
    target[x] = static_cast<std::uint8_t>(std::min(sum >> shift, 255));
  }
}

void reduceRow(const std::uint16_t* source, std::uint8_t* target, int width, const Taps& columns) {
  switch (columns.count) {
    case 2: return reduceRow<2>(source, target, width, columns);
    case 3: return reduceRow<3>(source, target, width, columns);
    case 4: return reduceRow<4>(source, target, width, columns);
    case 5: return reduceRow<5>(source, target, width, columns);
  }
  constexpr int shift = weightBits + 8;
  const int n = columns.count;
  for (int x = 0; x < width; ++x) {
    const std::uint16_t* from = source + columns.first[static_cast<std::size_t>(x)];
    const std::int32_t* w = &columns.weights[static_cast<std::size_t>(x) * n];
    std::int32_t sum = 1 << (shift - 1);
    for (int k = 0; k < n; ++k) sum += w[k] * from[k];
    target[x] = static_cast<std::uint8_t>(std::min(sum >> shift, 255));
  }
}

// One plane reduced (or, for chroma stored at a lower rate, enlarged) to the
// given size: down the columns first, which runs over whole rows at a time,
// then across the fewer rows that are left.
Pixels reduce(const Pixels& in, int width, int height) {
  if (width == in.width && height == in.height) return in;
  const Taps columns = reductionTaps(in.width, width);
  const Taps rows = reductionTaps(in.height, height);
  // One reduced row at a time, with 8 bits more than a sample, and room for
  // the last window to run past the edge onto zero weights.
  std::vector<std::uint16_t> down(static_cast<std::size_t>(in.width + columns.count));
  std::vector<std::int32_t> sums(static_cast<std::size_t>(in.width));
  Pixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    const std::int32_t* w = &rows.weights[static_cast<std::size_t>(y) * rows.count];
    std::fill(sums.begin(), sums.end(), 1 << (weightBits - 9));
    std::int32_t* sum = sums.data();
    for (int k = 0; k < rows.count; ++k) {
      const int row = rows.first[static_cast<std::size_t>(y)] + k;
      if (row >= in.height || w[k] == 0) continue;
      const std::int32_t weight = w[k];
      const std::uint8_t* from = in.samples.data() + static_cast<std::size_t>(row) * in.width;
      for (int i = 0; i < in.width; ++i) sum[i] += weight * from[i];
    }
    for (int i = 0; i < in.width; ++i) down[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(sum[i] >> (weightBits - 8));
    reduceRow(down.data(), out.samples.data() + static_cast<std::size_t>(y) * width, width, columns);
  }
  return out;
}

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

Pixels planeOf(const AVFrame* frame, int index, int width, int height) {
  Pixels plane{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    std::memcpy(plane.samples.data() + static_cast<std::size_t>(y) * width,
                frame->data[index] + static_cast<std::ptrdiff_t>(y) * frame->linesize[index], width);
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
// side stays at least the target, the rest is reduced plane by plane, and the
// planes go to the JPEG encoder as they are, without a trip through RGB.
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
  Pixels luma = reduce(planeOf(f, 0, f->width, f->height), width, height);
  Pixels blue{chromaWidth, chromaHeight,
              std::vector<std::uint8_t>(static_cast<std::size_t>(chromaWidth) * chromaHeight, 128)};
  Pixels red = blue;
  if (!grey) {
    const int w = AV_CEIL_RSHIFT(f->width, description->log2_chroma_w);
    const int h = AV_CEIL_RSHIFT(f->height, description->log2_chroma_h);
    blue = reduce(planeOf(f, 1, w, h), chromaWidth, chromaHeight);
    red = reduce(planeOf(f, 2, w, h), chromaWidth, chromaHeight);
  }
  return encodeJpeg(upright(luma, orientation), upright(blue, orientation), upright(red, orientation));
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
