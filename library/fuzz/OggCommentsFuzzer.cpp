// Feeds arbitrary bytes to the Ogg comment reader, both as a whole file (page
// and packet assembly) and as one comment packet.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "library/OggComments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  static const std::string file = "/dev/shm/quillmere-ogg-fuzz-" + std::to_string(::getpid()) + ".ogg";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)library::oggComments(file);
  (void)library::readComments(platform::ByteView(data, size), 0);
  if (size > 7) (void)library::readComments(platform::ByteView(data, size), 7);
  return 0;
}
