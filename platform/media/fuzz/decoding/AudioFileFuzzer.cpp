// Untrusted bytes through the whole decoding path: open, measure, read, seek.
// The input is reached through an in-memory source only, so while an input
// runs no file may be opened at all: the open calls below abort if a demuxer
// ever reaches the file system (a playlist entry, an MP4 data reference, ...).
#include "platform/media/AudioFile.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

bool decoding = false;

template <typename Open>
Open realOpen(const char* name) {
  return reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
}

void refuseDuringDecoding(const char* path) {
  if (!decoding) return;
  std::fprintf(stderr, "the decoder tried to open %s\n", path);
  std::abort();
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

#define QUILLMERE_GUARD_OPEN(name)                                                \
  extern "C" int name(const char* path, int flags, ...) {                         \
    va_list arguments;                                                            \
    va_start(arguments, flags);                                                   \
    const mode_t mode = modeArgument(flags, arguments);                           \
    va_end(arguments);                                                            \
    refuseDuringDecoding(path);                                                   \
    static const auto real = realOpen<int (*)(const char*, int, ...)>(#name);     \
    return real(path, flags, mode);                                               \
  }
#define QUILLMERE_GUARD_OPENAT(name)                                              \
  extern "C" int name(int folder, const char* path, int flags, ...) {             \
    va_list arguments;                                                            \
    va_start(arguments, flags);                                                   \
    const mode_t mode = modeArgument(flags, arguments);                           \
    va_end(arguments);                                                            \
    refuseDuringDecoding(path);                                                   \
    static const auto real = realOpen<int (*)(int, const char*, int, ...)>(#name); \
    return real(folder, path, flags, mode);                                       \
  }
QUILLMERE_GUARD_OPEN(open)
QUILLMERE_GUARD_OPEN(open64)
QUILLMERE_GUARD_OPENAT(openat)
QUILLMERE_GUARD_OPENAT(openat64)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::platform;
  av_log_set_level(AV_LOG_QUIET);
  decoding = true;
  try {
    auto file = AudioFile::open(ByteSource::memory({data, size}));
    // Bounds the work per input; real files may be long, fuzz inputs need not be.
    std::vector<float> buffer(4096 * static_cast<size_t>(file->channels()));
    for (int i = 0; i < 8 && file->read(buffer.data(), 4096) > 0; ++i) {
    }
    file->seek(file->frameCount() / 2);
    file->read(buffer.data(), 4096);
  } catch (const AudioFileError&) {
  }
  decoding = false;
  return 0;
}
