/*
 * Loads a fixed table of files into memory and answers lookups by name from that copy. Loading
 * walks the table in order and reads each file whole; the first failure leaves as an exception, so
 * a caller gets either the complete set or nothing. After that the set is shared as const, which
 * lets several threads look names up without a lock.
 */
#include "server/PageFiles.hpp"

#include "server/FileDescriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillmere::server {
namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";
constexpr std::string_view font = "font/ttf";

// Each name is both the path below the resource folder and the lookup key. The views point at
// string literals, so the content types copied into the loaded files stay valid for the whole run.
constexpr std::array<PageFiles::Entry, 32> entries{{
    {"index.html", html},
    {"lyrics.html", html},
    {"lyrics.js", script},
    {"style.css", "text/css; charset=utf-8"},
    {"app.js", script},
    {"audio-display.js", script},
    {"chromecast.js", script},
    {"equalizer.js", script},
    {"folder-browser.js", script},
    {"gapless.js", script},
    {"radio-streams.js", script},
    {"radio-directory.js", script},
    {"radio-equalizer.js", script},
    {"spotify-remote.js", script},
    {"tidal-library.js", script},
    {"media.js", script},
    {"playlists.js", script},
    {"skins.js", script},
    {"assets/quillmere.svg", "image/svg+xml"},
    {"assets/youtube-icon.svg", "image/svg+xml"},
    {"assets/spotify-icon.png", "image/png"},
    {"assets/vendor/music-metadata.js", script},
    {"assets/fonts/vt323.ttf", font},
    {"assets/fonts/silkscreen.ttf", font},
    {"assets/fonts/silkscreen-bold.ttf", font},
    {"assets/fonts/ibm-plex-mono.ttf", font},
    {"assets/fonts/ibm-plex-mono-bold.ttf", font},
    {"assets/fonts/space-mono.ttf", font},
    {"assets/fonts/space-mono-bold.ttf", font},
    {"assets/fonts/atkinson-hyperlegible.ttf", font},
    {"assets/fonts/oxanium.ttf", font},
    {"assets/fonts/pixelify-sans.ttf", font},
}};

std::string readWholeFile(const std::filesystem::path& path) {
  const auto fail = [&](int error) {
    throw std::filesystem::filesystem_error("cannot read the player page file", path,
                                            std::error_code(error, std::generic_category()));
  };
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG check
  // below then refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fail(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(errno);
  if (!S_ISREG(status.st_mode)) fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  std::string data;
  // The size only saves reallocations. The loop reads until end of file, so a file that grows or
  // shrinks meanwhile is still taken as far as it goes.
  data.reserve(static_cast<std::size_t>(status.st_size));
  char block[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    data.append(block, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

const std::array<PageFiles::Entry, 32>& PageFiles::table() { return entries; }

std::shared_ptr<const PageFiles> PageFiles::load(const std::filesystem::path& folder) {
  auto files = std::make_shared<PageFiles>();
  for (const auto& entry : entries)
    files->files_.emplace(std::string(entry.name), PageFile{entry.contentType, readWholeFile(folder / entry.name)});
  return files;
}

// The map's transparent comparison takes the view without building a string. The pointer is null
// for an unknown name and otherwise valid as long as this object lives.
const PageFile* PageFiles::find(std::string_view name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second;
}

}  // namespace quillmere::server
