#include "platform/media/AudioFile.hpp"

#include "platform/media/Mp4EditList.hpp"
#include "platform/media/SafeInput.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quillmere::platform {
namespace {

// Decoders need this much audio before a seek target to rebuild their state:
// overlap windows, the MP3 bit reservoir, Opus' own recommended pre-roll.
constexpr std::int64_t kMinimumPreroll = 8192;
// A stream of nothing but broken packets ends instead of spinning.
constexpr int kMaxConsecutiveErrors = 1000;

struct CodecContextFree { void operator()(AVCodecContext* c) const { avcodec_free_context(&c); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct FrameFree { void operator()(AVFrame* f) const { av_frame_free(&f); } };
struct SwrFree { void operator()(SwrContext* s) const { swr_free(&s); } };

bool isDemuxer(const AVFormatContext* format, const char* name) {
  return av_match_list(name, format->iformat->name, ',') > 0;
}

// The sample count of an iTunes gapless tag ("iTunSMPB": zero, priming,
// remainder, valid samples, in hexadecimal), or -1.
std::int64_t iTunesSampleCount(const AVFormatContext* format, const AVStream* stream) {
  const AVDictionaryEntry* entry = av_dict_get(format->metadata, "iTunSMPB", nullptr, 0);
  if (!entry) entry = av_dict_get(stream->metadata, "iTunSMPB", nullptr, 0);
  if (!entry) return -1;
  unsigned priming = 0, remainder = 0;
  unsigned long long samples = 0;
  if (std::sscanf(entry->value, " %*x %x %x %llx", &priming, &remainder, &samples) != 3) return -1;
  return samples > 0 ? static_cast<std::int64_t>(samples) : -1;
}

}  // namespace

struct AudioFile::Impl {
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<SafeInput> input;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  std::unique_ptr<AVCodecContext, CodecContextFree> decoder;
  std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};

  std::unique_ptr<SwrContext, SwrFree> converter;
  AVChannelLayout converterLayout{};
  int converterFormat = -1;
  int converterRate = 0;

  int rate = 0;
  AVChannelLayout layout{};
  std::int64_t frameCount = 0;
  std::int64_t position = 0;

  // The frames of the last decoded block, interleaved, and how far reads got.
  std::vector<float> pending;
  std::int64_t pendingFrames = 0;
  std::int64_t pendingOffset = 0;
  // Index (in the file's sample clock) of the block in `pending`, when known.
  std::int64_t pendingTime = AV_NOPTS_VALUE;
  bool inputEnded = false;
  // The file's clock reading at frame 0, learnt from the first block decoded.
  std::int64_t origin = AV_NOPTS_VALUE;

  ~Impl() {
    av_channel_layout_uninit(&layout);
    av_channel_layout_uninit(&converterLayout);
  }

  unsigned channels() const { return static_cast<unsigned>(layout.nb_channels); }

  void openInput() {
    try {
      openInputOnce();
    } catch (...) {
      // A failed reopen leaves nothing to decode rather than half a decoder.
      decoder.reset();
      throw;
    }
  }

  void openInputOnce() {
    decoder.reset();
    converter.reset();
    converterFormat = -1;
    // Until the new input is complete nothing may reach the old one's streams.
    input.reset();
    format = nullptr;
    stream = nullptr;
    input = std::make_unique<SafeInput>(*source);
    format = input->context();
    if (avformat_find_stream_info(format, nullptr) < 0)
      throw AudioFileError("The audio file could not be read.");
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) throw AudioFileError("The file holds no audio.");
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    stream = format->streams[index];

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO)
      throw AudioFileError("The audio format of the file is not supported.");
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
      throw AudioFileError("Not enough memory to decode the audio file.");
    // Start trimming moves frame timestamps only when the decoder knows their unit.
    decoder->pkt_timebase = stream->time_base;
    // A second thread lets frame-threaded decoders (FLAC) decode ahead while
    // the previous block is converted and sent: streaming keeps pace with the
    // ffmpeg tool. More would multiply threads by open files for little gain.
    decoder->thread_count = 2;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
      throw AudioFileError("The audio format of the file is not supported.");

    pending.clear();
    pendingFrames = pendingOffset = 0;
    pendingTime = AV_NOPTS_VALUE;
    inputEnded = false;
    position = 0;
  }

  // Takes the next decoded frame into `frame`; false when nothing more decodes.
  bool decodeFrame() {
    if (!decoder) return false;
    int errors = 0;
    for (;;) {
      int status = avcodec_receive_frame(decoder.get(), frame.get());
      if (status == 0) return true;
      if (status == AVERROR_EOF) return false;
      if (status != AVERROR(EAGAIN)) {
        if (++errors > kMaxConsecutiveErrors) return false;
        continue;
      }
      if (inputEnded) return false;
      status = av_read_frame(format, packet.get());
      if (status < 0) {
        inputEnded = true;
        avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      if (packet->stream_index == stream->index) {
        // A damaged packet is skipped; the rest of the file still plays.
        if (avcodec_send_packet(decoder.get(), packet.get()) < 0 && ++errors > kMaxConsecutiveErrors) {
          av_packet_unref(packet.get());
          return false;
        }
      }
      av_packet_unref(packet.get());
    }
  }

  void configureConverter() {
    if (converter && converterFormat == frame->format && converterRate == frame->sample_rate &&
        av_channel_layout_compare(&converterLayout, &frame->ch_layout) == 0)
      return;
    SwrContext* context = nullptr;
    AVChannelLayout in{};
    if (frame->ch_layout.nb_channels > 0) av_channel_layout_copy(&in, &frame->ch_layout);
    else av_channel_layout_copy(&in, &layout);
    int status = swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, rate, &in,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    converter.reset(context);
    if (status < 0 || swr_init(context) < 0) {
      av_channel_layout_uninit(&in);
      throw AudioFileError("The audio of the file cannot be converted.");
    }
    av_channel_layout_uninit(&converterLayout);
    converterLayout = in;
    converterFormat = frame->format;
    converterRate = frame->sample_rate;
  }

  // Decodes the next block into `pending`; false at the end.
  bool fill() {
    while (decodeFrame()) {
      if (frame->nb_samples <= 0 || frame->sample_rate <= 0) {
        av_frame_unref(frame.get());
        continue;
      }
      configureConverter();
      int capacity = swr_get_out_samples(converter.get(), frame->nb_samples);
      pending.resize(static_cast<size_t>(std::max(capacity, 0)) * channels());
      auto* out = reinterpret_cast<std::uint8_t*>(pending.data());
      int got = swr_convert(converter.get(), &out, capacity,
                            const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
      std::int64_t time = frame->best_effort_timestamp;
      pendingTime = time == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                           : av_rescale_q(time, stream->time_base, AVRational{1, rate});
      av_frame_unref(frame.get());
      if (got <= 0) continue;
      if (origin == AV_NOPTS_VALUE && position == 0) origin = pendingTime;
      pendingFrames = got;
      pendingOffset = 0;
      return true;
    }
    pendingFrames = pendingOffset = 0;
    return false;
  }

  // Moves through up to `frames` frames, copying them out when `sink` is given;
  // answers how many were passed.
  template <typename Sink>
  std::int64_t advance(std::int64_t frames, Sink&& sink) {
    std::int64_t done = 0;
    frames = std::min(frames, frameCount - position);
    while (done < frames) {
      if (pendingOffset == pendingFrames && !fill()) break;
      std::int64_t n = std::min(frames - done, pendingFrames - pendingOffset);
      sink(pending.data() + pendingOffset * channels(), done, n);
      pendingOffset += n;
      position += n;
      done += n;
    }
    return done;
  }

  std::int64_t skip(std::int64_t frames) {
    return advance(frames, [](const float*, std::int64_t, std::int64_t) {});
  }

  std::int64_t durationFrames() const {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return -1;
    return av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
  }

  // Counts what the demuxer says each packet decodes to, less the trimming it
  // attaches; exact for MP3 and ADTS, whose packets are fixed-size frames.
  std::int64_t countPackets() {
    std::int64_t ticks = 0, trimmed = 0;
    while (av_read_frame(format, packet.get()) >= 0) {
      if (packet->stream_index == stream->index) {
        if (packet->duration <= 0) {
          av_packet_unref(packet.get());
          return -1;
        }
        ticks += packet->duration;
        size_t size = 0;
        const std::uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 8) trimmed += static_cast<std::int64_t>(AV_RL32(skip)) + AV_RL32(skip + 4);
      }
      av_packet_unref(packet.get());
    }
    openInput();
    return av_rescale_q(ticks, stream->time_base, AVRational{1, rate}) - trimmed;
  }

  std::int64_t countDecoded() {
    std::int64_t frames = 0;
    while (fill()) frames += pendingFrames;
    openInput();
    return frames;
  }

  // The length before the first read. Headers are trusted where they state the
  // decoded length exactly; other formats are counted by reading the file.
  std::int64_t measure() {
    const AVCodecID codec = stream->codecpar->codec_id;
    std::int64_t frames = -1;
    if (av_get_exact_bits_per_sample(codec) > 0 || (codec == AV_CODEC_ID_FLAC && isDemuxer(format, "flac"))) {
      frames = durationFrames();
    } else if (isDemuxer(format, "ogg")) {
      // The last page's granule position counts the Opus pre-skip too.
      frames = durationFrames();
      if (frames > 0 && codec == AV_CODEC_ID_OPUS) frames -= stream->codecpar->initial_padding;
    } else if (isDemuxer(format, "mov")) {
      frames = iTunesSampleCount(format, stream);
      if (frames < 0) frames = mp4EditedFrameCount(*source, static_cast<std::uint32_t>(stream->id), rate).value_or(-1);
      if (frames < 0) frames = durationFrames();
    } else if (isDemuxer(format, "mp3") || isDemuxer(format, "aac")) {
      frames = countPackets();
    }
    if (frames < 0) frames = countDecoded();
    return frames;
  }

  void seekTo(std::int64_t target) {
    target = std::clamp<std::int64_t>(target, 0, frameCount);
    if (target == position || !decoder) return;
    if (origin == AV_NOPTS_VALUE && position == 0 && pendingFrames == 0) fill();
    std::int64_t preroll = std::max<std::int64_t>(kMinimumPreroll, stream->codecpar->seek_preroll);
    if (origin != AV_NOPTS_VALUE) {
      while (target - preroll > 0) {
        if (seekNear(target, preroll)) return;
        preroll *= 4;
      }
    }
    // From the start the position is counted, never read from timestamps.
    openInput();
    skip(target);
  }

  // Demuxer seek to `preroll` frames before the target, then decode forward by
  // the timestamps; false when the demuxer landed past the target or gave none.
  bool seekNear(std::int64_t target, std::int64_t preroll) {
    std::int64_t at = av_rescale_q(origin + target - preroll, AVRational{1, rate}, stream->time_base);
    if (avformat_seek_file(format, stream->index, INT64_MIN, at, at, 0) < 0) return false;
    avcodec_flush_buffers(decoder.get());
    inputEnded = false;
    pendingFrames = pendingOffset = 0;
    // Blocks before the first timestamped one cannot be placed; they lie
    // before the target anyway when the demuxer seeks backwards as asked.
    do {
      if (!fill()) return false;
    } while (pendingTime == AV_NOPTS_VALUE);
    std::int64_t index = pendingTime - origin;
    if (index > target) return false;
    for (;;) {
      if (index + pendingFrames > target) {
        pendingOffset = target - index;
        position = target;
        return true;
      }
      index += pendingFrames;
      if (!fill()) return false;
      // Later blocks follow on from the first placed one.
    }
  }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::open(const std::filesystem::path& path) {
  return open(ByteSource::file(path));
}

std::unique_ptr<AudioFile> AudioFile::open(std::unique_ptr<ByteSource> source) {
  auto impl = std::make_unique<Impl>();
  if (!impl->packet || !impl->frame) throw AudioFileError("Not enough memory to decode the audio file.");
  impl->source = std::move(source);
  impl->openInput();
  const AVCodecParameters* parameters = impl->stream->codecpar;
  impl->rate = parameters->sample_rate;
  if (impl->rate <= 0 || parameters->ch_layout.nb_channels <= 0)
    throw AudioFileError("The file holds no audio.");
  if (parameters->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&impl->layout, parameters->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&impl->layout, &parameters->ch_layout);
  impl->frameCount = std::max<std::int64_t>(impl->measure(), 0);
  return std::unique_ptr<AudioFile>(new AudioFile(std::move(impl)));
}

double AudioFile::sampleRate() const { return impl_->rate; }
unsigned AudioFile::channels() const { return impl_->channels(); }
std::int64_t AudioFile::frameCount() const { return impl_->frameCount; }
std::int64_t AudioFile::position() const { return impl_->position; }

std::size_t AudioFile::read(float* interleaved, std::size_t frames) {
  const unsigned count = channels();
  return static_cast<std::size_t>(impl_->advance(
      static_cast<std::int64_t>(frames), [&](const float* from, std::int64_t at, std::int64_t n) {
        std::memcpy(interleaved + at * count, from, static_cast<size_t>(n) * count * sizeof(float));
      }));
}

std::size_t AudioFile::readPlanar(float* const* planes, std::size_t frames) {
  const unsigned count = channels();
  return static_cast<std::size_t>(impl_->advance(
      static_cast<std::int64_t>(frames), [&](const float* from, std::int64_t at, std::int64_t n) {
        for (unsigned c = 0; c < count; ++c) {
          if (!planes[c]) continue;
          for (std::int64_t i = 0; i < n; ++i) planes[c][at + i] = from[i * count + c];
        }
      }));
}

void AudioFile::seek(std::int64_t frame) { impl_->seekTo(frame); }

}  // namespace quillmere::platform
