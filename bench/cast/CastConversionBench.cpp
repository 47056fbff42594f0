// The Cast bridge's AAC conversion of one file, as the bridge runs it when a
// receiver refuses the original: prints the seconds it took, the peak resident
// memory of the process, and the converted file's path.
//   cast_conversion_bench <source> <folder for the converted file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "cast-bridge/CompatibleAudio.hpp"
#include "platform/media/MediaLibraryLogs.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source> <folder>\n", argv[0]);
    return 2;
  }
  // As the program does: FFmpeg's notes would cost time on the terminal.
  quillmere::platform::silenceMediaLibraryLogs();
  try {
    auto folder = quillmere::platform::PrivateFolder::at(argv[2]);
    quillmere::cast::InFlightFiles inFlight;
    const auto started = std::chrono::steady_clock::now();
    const auto output = quillmere::cast::encodeCompatibleAudio(std::filesystem::canonical(argv[1]), *folder, inFlight);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f\npeak_kb %ld\noutput %s\n", took.count(), usage.ru_maxrss, output.c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "conversion failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
