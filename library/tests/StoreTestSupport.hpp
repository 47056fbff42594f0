#pragma once

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "library/AssetTrackFileReader.hpp"
#include "library/TrackFileReader.hpp"
#include "platform/runtime/Clock.hpp"

namespace quillmere::library::testing {

// Runs one coroutine to its end on a context of the test thread.
template <typename T>
T runCoroutine(asio::awaitable<T> work) {
  asio::io_context context;
  auto result = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  return result.get();
}

// A folder of its own under the temporary folder, removed afterwards; its
// path is canonical, as the store keeps folders.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Changes a file's modification time by whole seconds, as a later edit would.
inline void touchLater(const std::filesystem::path& file, int seconds = 10) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
}

// The real reader, counting how often the scanner opened a file, and moving
// an injected clock on by `step` per file so progress timing can be followed.
class CountingReader : public TrackFileReader {
 public:
  CountingReader(std::filesystem::path artwork, std::shared_ptr<platform::ManualClock> clock = nullptr,
                 platform::BootClock::duration step = {})
      : real_(std::move(artwork)), clock_(std::move(clock)), step_(step) {}

  TrackFileContents read(const std::filesystem::path& file, const std::filesystem::path& directory,
                         const std::optional<std::filesystem::path>& cover,
                         std::optional<std::chrono::system_clock::time_point> coverModified,
                         CoverArtworkCache& cache, ArtworkBatch& artwork) const override {
    ++opened;
    if (clock_) clock_->advance(step_);
    return real_.read(file, directory, cover, coverModified, cache, artwork);
  }

  mutable std::atomic<int> opened{0};

 private:
  AssetTrackFileReader real_;
  std::shared_ptr<platform::ManualClock> clock_;
  platform::BootClock::duration step_;
};

}  // namespace quillmere::library::testing
