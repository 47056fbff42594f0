#pragma once

#include "platform/media/AudioFile.hpp"
#include "server/MediaFile.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmere::server {

// Decoders left where a sample window ended, so the page's next window of the
// same track goes on decoding instead of seeking: a seek restarts the decoder,
// and AAC and Opus then give slightly different samples than reading on, which
// would be heard as a tick at every window boundary. It also spares measuring
// the file again for every window.
//
// Any thread. A decoder is either here or with the one answer that took it.
class PcmDecoderCache {
 public:
  struct Key {
    std::filesystem::path file;
    MediaFile::Identity identity;
    std::int64_t frame = 0;  // the decoder's position
    bool operator==(const Key&) const = default;
  };

  // A few tracks at once: the one playing, the one lined up after it, and a
  // spare for a seek back. Older decoders are closed.
  static constexpr std::size_t capacity = 4;
  // A paused track's decoder is not worth keeping its file open for.
  static constexpr std::chrono::seconds lifetime{120};

  // The decoder kept under `key`, removed from the cache; null when none is.
  std::unique_ptr<platform::AudioFile> take(const Key& key);
  void keep(Key key, std::unique_ptr<platform::AudioFile> decoder);

  std::size_t size() const;

 private:
  struct Entry {
    Key key;
    std::unique_ptr<platform::AudioFile> decoder;
    std::chrono::steady_clock::time_point keptAt;
  };
  void dropExpired(std::chrono::steady_clock::time_point now, std::vector<Entry>& closing);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace quillmere::server
