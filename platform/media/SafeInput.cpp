#include "platform/media/SafeInput.hpp"

#include "platform/media/AudioFileError.hpp"
#include "platform/media/RiffChunks.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstddef>
#include <cstdio>

namespace quillmere::platform {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The most FFmpeg may allocate at once, for any input. Demuxers allocate what a
// header declares (tag chunks, codec setup data, sample tables) before reading
// it, so a file of a few hundred bytes could otherwise ask for gigabytes. The
// largest real need is an MP4 packet index (24 bytes a packet: some 17 hours
// of AAC) or a large cover picture; nothing in an audio file comes near.
constexpr std::size_t kMaxAllocation = 64 * 1024 * 1024;

// The ceiling is FFmpeg's own, one for the process; every input opens here.
void limitAllocations() {
  static const bool limited = (av_max_alloc(kMaxAllocation), true);
  (void)limited;
}

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  long got = static_cast<ByteSource*>(opaque)->read(buffer, size);
  if (got < 0) return AVERROR(EIO);
  // FFmpeg expects an explicit end-of-file code; a plain 0 does not mark the end.
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
  auto& source = *static_cast<ByteSource*>(opaque);
  // AVSEEK_FORCE is a hint bit that would keep the cases from matching.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return source.size() < 0 ? AVERROR(ENOSYS) : source.size();
    case SEEK_SET: break;
    case SEEK_CUR: offset += source.offset(); break;
    case SEEK_END:
      if (source.size() < 0) return AVERROR(ENOSYS);
      // An offset of -128 in a 1000-byte source becomes 872.
      offset += source.size();
      break;
    default: return AVERROR(EINVAL);
  }
  std::int64_t at = source.seekTo(offset);
  return at < 0 ? AVERROR(EIO) : at;
}

constexpr const char* kUnplayable = "The file is not an audio file that can be played.";

// Demuxers reach other files and URLs only through this hook.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

SafeInput::SafeInput(ByteSource& source) {
  limitAllocations();
  if (!riffChunksFit(source)) throw AudioFileError(kUnplayable);
  if (source.seekTo(0) != 0) throw AudioFileError("The audio file could not be read.");
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) throw AudioFileError("Not enough memory to open the audio file.");
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &source, readPacket, nullptr, seekSource);
  if (!io_) {
    av_free(buffer);
    throw AudioFileError("Not enough memory to open the audio file.");
  }
  format_ = avformat_alloc_context();
  if (!format_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
    throw AudioFileError("Not enough memory to open the audio file.");
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = refuseNestedOpen;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kAudioDemuxers, 0);
  // No protocol has this name, so even a path around io_open finds none.
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  int status = avformat_open_input(&format_, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (status < 0) {
    // avformat_open_input frees the context on failure but not our I/O.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
    throw AudioFileError(kUnplayable);
  }
}

SafeInput::~SafeInput() {
  // Closed before io_ because the demuxer may still use it; the custom I/O flag leaves io_ to us.
  avformat_close_input(&format_);
  if (io_) {
    // FFmpeg may have replaced the buffer since construction, so the current one is taken from
    // io_.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

}  // namespace quillmere::platform
