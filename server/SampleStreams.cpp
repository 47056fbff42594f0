#include "server/SampleStreams.hpp"

#include "platform/media/AudioFile.hpp"
#include "server/HttpStatus.hpp"
#include "server/MediaFile.hpp"
#include "server/PcmDecoderCache.hpp"
#include "server/ResponseHead.hpp"

#include <asio/post.hpp>

#include <bit>
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::server {
namespace {

static_assert(std::endian::native == std::endian::little, "the sample bodies are little-endian floats as in memory");

using platform::AudioFile;
using platform::AudioFileError;

constexpr std::string_view sampleType = "application/octet-stream";
// One decoding buffer per connection: at most 8 x 16384 x 4 = 524288 bytes.
constexpr std::size_t pcmChunkFrames = 16384;
// Bounds what one request may produce (192 MiB).
constexpr std::uint64_t maxPcmBodyBytes = 0xC000000;
// A window is a few seconds of audio; this bounds one whatever the page asks
// (at 8 channels of 192 kHz, 2.7 s).
constexpr std::uint64_t maxPcmWindowBytes = 16 << 20;
constexpr unsigned maxPcmChannels = 8;
constexpr double minPcmRate = 8000, maxPcmRate = 192000;
constexpr double maxSpectrumRate = 384000;
constexpr double spectrumSeconds = 2;

// The decoder reads the descriptor that MediaFile opened after its checks, so
// nothing can swap the file between the check and the decoding.
class MediaFileSource final : public platform::ByteSource {
 public:
  explicit MediaFileSource(MediaFile file) : file_(std::move(file)) {}
  long read(std::uint8_t* buffer, long size) override {
    // The position is kept in offset_ and moves only by the bytes really read, so an end of file
    // or an error leaves it where it was.
    long got = file_.readAt(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size), offset_);
    if (got > 0) offset_ += static_cast<std::uint64_t>(got);
    return got;
  }
  std::int64_t seekTo(std::int64_t offset) override {
    if (offset < 0) return -1;
    offset_ = static_cast<std::uint64_t>(offset);
    return offset;
  }
  std::int64_t offset() const override { return static_cast<std::int64_t>(offset_); }
  std::int64_t size() const override { return static_cast<std::int64_t>(file_.size()); }

 private:
  MediaFile file_;
  std::uint64_t offset_ = 0;
};

// The file if it is reached without symbolic links and is a regular file;
// otherwise the connection has had its 404.
std::optional<MediaFile> checkFile(Connection& connection, const std::filesystem::path& path) {
  auto file = MediaFile::inspect(path);
  if (file && file->openForReading()) return file;
  connection.sendFinal(emptyResponseHead(status::notFound));
  return std::nullopt;
}

// The checked file's decoder, or null when it does not decode (the connection
// has had its 404).
std::unique_ptr<AudioFile> openAudio(Connection& connection, MediaFile file) {
  try {
    return AudioFile::open(std::make_unique<MediaFileSource>(std::move(file)));
  } catch (const AudioFileError&) {
  }
  connection.sendFinal(emptyResponseHead(status::notFound));
  return nullptr;
}

std::unique_ptr<AudioFile> openAudio(Connection& connection, const std::filesystem::path& path) {
  auto file = checkFile(connection, path);
  return file ? openAudio(connection, std::move(*file)) : nullptr;
}

bool withinPcmLimits(const AudioFile& audio) {
  const unsigned channels = audio.channels();
  const double rate = audio.sampleRate();
  return channels >= 1 && channels <= maxPcmChannels && rate >= minPcmRate && rate <= maxPcmRate &&
         audio.frameCount() >= 1;
}

// The page reads these numbers back as doubles: the shortest text that reads
// back exactly, and a whole number keeps one zero after its point (44100.0).
std::string numberText(double value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string result(text, end);
  // A point or exponent already marks the text as a double, and the "n" catches "inf" and "nan";
  // only plain digits such as "44100" get ".0".
  if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
  return result;
}

// Sends `frames` frames from the decoder's position, one chunk in flight at a
// time, then closes the connection. `finished` gets the decoder back once
// every frame is decoded.
class PcmStream : public std::enable_shared_from_this<PcmStream> {
 public:
  using Finished = std::function<void(std::unique_ptr<AudioFile>)>;

  PcmStream(std::shared_ptr<Connection> connection, std::unique_ptr<AudioFile> audio, asio::any_io_executor workers,
            std::int64_t frames, Finished finished = {})
      : connection_(std::move(connection)),
        audio_(std::move(audio)),
        workers_(std::move(workers)),
        remaining_(frames),
        buffer_(pcmChunkFrames * audio_->channels()),
        finished_(std::move(finished)) {}

  void start(std::string head) {
    // asio::buffer only refers to the text, so the head has to live in a member until the write is
    // done.
    head_ = std::move(head);
    connection_->write({asio::buffer(head_)}, [self = shared_from_this()](std::error_code error) {
      if (error) {
        self->connection_->close();
        return;
      }
      asio::post(self->workers_, [self] { self->sendChunk(); });
    });
  }

 private:
  void sendChunk() {
    std::size_t frames = 0;
    try {
      frames = audio_->read(buffer_.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining_, pcmChunkFrames)));
    } catch (const AudioFileError&) {
    }
    if (frames == 0) {
      // The head promised more than could be decoded: the body ends short.
      connection_->close();
      return;
    }
    remaining_ -= static_cast<std::int64_t>(frames);
    const std::size_t bytes = frames * audio_->channels() * sizeof(float);
    // The decoder goes back before the last bytes do: a client that has read
    // them may ask for the next window before this write's completion runs,
    // and must find the decoder where this window left it.
    if (remaining_ == 0 && finished_) std::exchange(finished_, nullptr)(std::move(audio_));
    connection_->write({asio::buffer(buffer_.data(), bytes)}, [self = shared_from_this()](std::error_code error) {
      if (error || self->remaining_ == 0) {
        self->connection_->close();
        return;
      }
      asio::post(self->workers_, [self] { self->sendChunk(); });
    });
  }

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<AudioFile> audio_;
  asio::any_io_executor workers_;
  std::int64_t remaining_;
  std::vector<float> buffer_;
  Finished finished_;
  std::string head_;
};

std::string rateLine(double rate) { return "X-Sample-Rate: " + numberText(rate); }
std::string channelsLine(unsigned channels) { return "X-Audio-Channels: " + std::to_string(channels); }

}  // namespace

void sendGaplessPCM(std::shared_ptr<Connection> connection, const std::filesystem::path& file,
                    const StreamContext& context) {
  auto audio = openAudio(*connection, file);
  if (!audio) return;
  const unsigned channels = audio->channels();
  const std::int64_t frames = audio->frameCount();
  if (!withinPcmLimits(*audio) || static_cast<std::uint64_t>(frames) > maxPcmBodyBytes / (sizeof(float) * channels)) {
    connection->sendFinal(emptyResponseHead(status::unprocessableContent));
    return;
  }
  const std::string lines[] = {rateLine(audio->sampleRate()), channelsLine(channels)};
  std::string head = responseHead(status::ok, sampleType, static_cast<std::uint64_t>(frames) * channels * sizeof(float), lines);
  auto stream = std::make_shared<PcmStream>(std::move(connection), std::move(audio), context.workers, frames);
  stream->start(std::move(head));
}

void sendPcmWindow(std::shared_ptr<Connection> connection, const std::filesystem::path& path, PcmWindow window,
                   const StreamContext& context) {
  auto file = checkFile(*connection, path);
  if (!file) return;
  PcmDecoderCache::Key key{path, file->identity(), window.first};
  std::unique_ptr<AudioFile> audio = context.pcmDecoders ? context.pcmDecoders->take(key) : nullptr;
  if (!audio) {
    audio = openAudio(*connection, std::move(*file));
    if (!audio) return;
    if (!withinPcmLimits(*audio)) {
      connection->sendFinal(emptyResponseHead(status::unprocessableContent));
      return;
    }
    if (window.first >= audio->frameCount()) {
      connection->sendFinal(emptyResponseHead(status::rangeNotSatisfiable));
      return;
    }
    try {
      audio->seek(window.first);
    } catch (const AudioFileError&) {
      connection->sendFinal(emptyResponseHead(status::unprocessableContent));
      return;
    }
  }
  const unsigned channels = audio->channels();
  const std::int64_t total = audio->frameCount();
  const std::int64_t frames =
      std::min({window.count, total - window.first, static_cast<std::int64_t>(maxPcmWindowBytes / (sizeof(float) * channels))});
  const std::string lines[] = {rateLine(audio->sampleRate()), channelsLine(channels), "X-Audio-Frames: " + std::to_string(total)};
  std::string head = responseHead(status::ok, sampleType, static_cast<std::uint64_t>(frames) * channels * sizeof(float), lines);
  key.frame = window.first + frames;
  PcmStream::Finished finished;
  if (context.pcmDecoders && key.frame < total) {
    finished = [cache = context.pcmDecoders, key = std::move(key)](std::unique_ptr<AudioFile> decoder) mutable {
      cache->keep(std::move(key), std::move(decoder));
    };
  }
  auto stream = std::make_shared<PcmStream>(std::move(connection), std::move(audio), context.workers, frames, std::move(finished));
  stream->start(std::move(head));
}

void sendSpectrum(std::shared_ptr<Connection> connection, const std::filesystem::path& file, double seconds,
                  const StreamContext& context) {
  if (context.owner.expired()) {
    connection->close();
    return;
  }
  auto audio = openAudio(*connection, file);
  if (!audio) return;
  const double rate = audio->sampleRate();
  const std::int64_t frames = audio->frameCount();
  if (!(rate > 0 && rate <= maxSpectrumRate) || !(seconds < static_cast<double>(frames) / rate)) {
    connection->sendFinal(emptyResponseHead(status::rangeNotSatisfiable));
    return;
  }
  const auto start = static_cast<std::int64_t>(seconds * rate);
  const auto count = std::min(frames - start, static_cast<std::int64_t>(rate * spectrumSeconds));
  auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(count));
  std::vector<float*> planes(audio->channels(), nullptr);
  planes[0] = samples->data();
  std::size_t got = 0;
  try {
    audio->seek(start);
    got = audio->readPlanar(planes.data(), samples->size());
  } catch (const AudioFileError&) {
  }
  if (got == 0) {
    connection->sendFinal(emptyResponseHead(status::unprocessableContent));
    return;
  }
  const std::string lines[] = {rateLine(rate), "X-Spectrum-Start: " + numberText(static_cast<double>(start) / rate)};
  const std::size_t bytes = got * sizeof(float);
  connection->sendFinal(responseHead(status::ok, sampleType, bytes, lines),
                        std::string_view(reinterpret_cast<const char*>(samples->data()), bytes), samples);
}

}  // namespace quillmere::server
