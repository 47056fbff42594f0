#include "platform/media/AacExport.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/runtime/FileDescriptor.hpp"

namespace quillmere::platform {
namespace {

// Frames read from the decoder at a time; the buffers are made once.
constexpr int kBlockFrames = 16384;
// The muxer's write buffer.
constexpr int kWriteBufferSize = 1 << 16;

struct CodecContextFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct FormatContextFree { void operator()(AVFormatContext* f) const { avformat_free_context(f); } };
struct IoContextFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct SwrFree { void operator()(SwrContext* s) const { swr_free(&s); } };
struct FifoFree { void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };

[[noreturn]] void failExport(const char* what) { throw AudioExportError(what); }

// The muxer's only way out: our descriptor, which it may seek on (the MPEG-4
// muxer goes back to fill in sizes once it knows them).
struct Destination {
  int fd;
  int error = 0;

  static int write(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Destination*>(opaque);
    if (const int error = writeFully(self->fd, buffer, static_cast<std::size_t>(size)); error != 0) {
      self->error = error;
      return AVERROR(error);
    }
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Destination*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat info {};
      return ::fstat(self->fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
  }
};

// A muxer asking to open another file (a "faststart" rewrite, fragments)
// gets nothing: everything goes through `Destination`.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

class Encoder {
 public:
  Encoder(AVFormatContext* muxer, AVStream* stream, AVCodecContext* codec)
      : muxer_(muxer), stream_(stream), codec_(codec) {
    if (!packet_ || !frame_) failExport("Not enough memory to encode the audio.");
  }

  // Encodes one frame of exactly the encoder's size (or less, for the last)
  // taken from `fifo`.
  void encodeFrom(AVAudioFifo* fifo, int frames) {
    frame_->nb_samples = frames;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0 || av_frame_get_buffer(frame_.get(), 0) < 0)
      failExport("Not enough memory to encode the audio.");
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame_->data), frames) != frames)
      failExport("The audio could not be encoded.");
    frame_->pts = nextPts_;
    nextPts_ += frames;
    const int status = avcodec_send_frame(codec_, frame_.get());
    av_frame_unref(frame_.get());
    if (status < 0) failExport("The audio could not be encoded.");
    drain();
  }

  void finish() {
    if (avcodec_send_frame(codec_, nullptr) < 0) failExport("The audio could not be encoded.");
    drain();
  }

 private:
  void drain() {
    for (;;) {
      const int status = avcodec_receive_packet(codec_, packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) failExport("The audio could not be encoded.");
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes the packet's reference in every case.
      if (av_interleaved_write_frame(muxer_, packet_.get()) < 0) failExport("The converted audio could not be written.");
    }
  }

  AVFormatContext* muxer_;
  AVStream* stream_;
  AVCodecContext* codec_;
  std::unique_ptr<AVPacket, PacketFree> packet_{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFree> frame_{av_frame_alloc()};
  std::int64_t nextPts_ = 0;
};

}  // namespace

std::int64_t exportStereoAac(AudioFile& source, int output) {
  const unsigned sourceChannels = source.channels();
  const int sourceRate = static_cast<int>(source.sampleRate());
  if (sourceChannels == 0 || sourceRate <= 0) failExport("The file holds no audio.");

  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) failExport("This system's FFmpeg has no AAC encoder.");
  std::unique_ptr<AVCodecContext, CodecContextFree> codec(avcodec_alloc_context3(aac));
  if (!codec) failExport("Not enough memory to encode the audio.");
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = StereoAacFormat::sampleRate;
  av_channel_layout_default(&codec->ch_layout, StereoAacFormat::channels);
  codec->bit_rate = StereoAacFormat::bitRate;
  codec->time_base = AVRational{1, StereoAacFormat::sampleRate};

  // "ipod" is FFmpeg's MPEG-4 muxer in the flavour it picks for ".m4a".
  AVFormatContext* made = nullptr;
  if (avformat_alloc_output_context2(&made, nullptr, "ipod", nullptr) < 0 || !made)
    failExport("This system's FFmpeg cannot write MPEG-4 audio.");
  std::unique_ptr<AVFormatContext, FormatContextFree> muxer(made);
  // Only a name for the muxer's own checks: nothing is opened by it.
  muxer->url = av_strdup("converted.m4a");
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(codec.get(), aac, nullptr) < 0) failExport("The AAC encoder could not be started.");

  AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
  if (!stream || avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0)
    failExport("Not enough memory to encode the audio.");
  stream->time_base = codec->time_base;

  Destination destination{output};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBufferSize));
  if (!buffer) failExport("Not enough memory to encode the audio.");
  AVIOContext* io = avio_alloc_context(buffer, kWriteBufferSize, 1, &destination, nullptr, Destination::write,
                                       Destination::seek);
  if (!io) {
    av_free(buffer);
    failExport("Not enough memory to encode the audio.");
  }
  std::unique_ptr<AVIOContext, IoContextFree> writer(io);
  muxer->pb = io;
  muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  muxer->io_open = refuseOpen;
  if (avformat_write_header(muxer.get(), nullptr) < 0) failExport("The converted audio could not be written.");

  AVChannelLayout sourceLayout{};
  av_channel_layout_default(&sourceLayout, static_cast<int>(sourceChannels));
  SwrContext* resampler = nullptr;
  const int configured = swr_alloc_set_opts2(&resampler, &codec->ch_layout, AV_SAMPLE_FMT_FLTP, StereoAacFormat::sampleRate,
                                             &sourceLayout, AV_SAMPLE_FMT_FLT, sourceRate, 0, nullptr);
  av_channel_layout_uninit(&sourceLayout);
  std::unique_ptr<SwrContext, SwrFree> converter(resampler);
  if (configured < 0 || swr_init(resampler) < 0) failExport("The audio could not be converted to stereo.");

  const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, StereoAacFormat::channels,
                                                                  kBlockFrames + frameSize));
  if (!fifo) failExport("Not enough memory to encode the audio.");

  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * sourceChannels);
  std::vector<float> left, right;
  Encoder encoder(muxer.get(), stream, codec.get());
  std::int64_t written = 0;
  auto store = [&](const std::uint8_t** input, int frames) {
    // Room for all the resampler can give now, so nothing stays buffered in
    // it but its filter's own delay; the buffers grow at most once or twice.
    const int room = swr_get_out_samples(resampler, frames);
    if (room < 0) failExport("The audio could not be converted to stereo.");
    if (static_cast<std::size_t>(room) > left.size()) {
      left.resize(static_cast<std::size_t>(room));
      right.resize(static_cast<std::size_t>(room));
    }
    std::uint8_t* planes[2] = {reinterpret_cast<std::uint8_t*>(left.data()), reinterpret_cast<std::uint8_t*>(right.data())};
    const int got = swr_convert(resampler, planes, room, input, frames);
    if (got < 0) failExport("The audio could not be converted to stereo.");
    if (got > 0) {
      void* data[2] = {left.data(), right.data()};
      if (av_audio_fifo_write(fifo.get(), data, got) != got) failExport("Not enough memory to encode the audio.");
      written += got;
    }
    while (av_audio_fifo_size(fifo.get()) >= frameSize) encoder.encodeFrom(fifo.get(), frameSize);
  };

  for (;;) {
    const std::size_t got = source.read(block.data(), kBlockFrames);
    if (got == 0) break;
    const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(block.data())};
    store(input, static_cast<int>(got));
  }
  store(nullptr, 0);  // what the resampler still holds
  if (written == 0) failExport("The file holds no audio.");
  if (const int rest = av_audio_fifo_size(fifo.get()); rest > 0) encoder.encodeFrom(fifo.get(), rest);
  encoder.finish();
  if (av_write_trailer(muxer.get()) < 0) failExport("The converted audio could not be written.");
  avio_flush(io);
  if (destination.error != 0 || io->error < 0) failExport("The converted audio could not be written.");
  return written;
}

}  // namespace quillmere::platform
