#include "cast-bridge/CompatibleAudio.hpp"

#include <sys/stat.h>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Upload.hpp"
#include "platform/media/AacExport.hpp"
#include "platform/media/AudioFile.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {
namespace {

// A regular file whose path holds no symbolic link anywhere.
bool isPlainFile(const std::filesystem::path& source) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(source, error);
  if (error || canonical != source) return false;
  struct stat info {};
  return ::lstat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::filesystem::path encodeCompatibleAudio(const std::filesystem::path& source, const platform::PrivateFolder& folder,
                                            InFlightFiles& inFlight) {
  if (!isPlainFile(source)) throw server::CastFailure(std::string(texts::sourceUnavailable));
  const std::filesystem::path output = folder.path() / temporaryFileName(platform::Uuid::random(), "m4a");
  platform::FileDescriptor fd;
  try {
    fd = folder.createFile(output.filename().string());
  } catch (const std::exception&) {
    throw server::CastFailure(std::string(texts::conversionFailed));
  }
  auto failed = [&] {
    inFlight.release(output);
    platform::PrivateFolder::removeFile(output);
    return server::CastFailure(std::string(texts::conversionFailed));
  };
  if (!inFlight.adopt(output)) throw failed();
  try {
    // The decoder opens the source without following a link at its end: a
    // file swapped for a link since the check above is refused too.
    auto decoded = platform::AudioFile::open(source);
    platform::exportStereoAac(*decoded, fd.get());
  } catch (...) {
    throw failed();
  }
  if (!fd.close()) throw failed();
  return output;
}

}  // namespace quillmere::cast
