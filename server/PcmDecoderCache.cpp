#include "server/PcmDecoderCache.hpp"

#include <algorithm>

namespace quillmere::server {

std::unique_ptr<platform::AudioFile> PcmDecoderCache::take(const Key& key) {
  std::unique_ptr<platform::AudioFile> decoder;
  std::vector<Entry> closing;  // closed outside the lock: closing may touch the disk
  {
    const std::lock_guard lock(mutex_);
    dropExpired(std::chrono::steady_clock::now(), closing);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (found == entries_.end()) return nullptr;
    decoder = std::move(found->decoder);
    entries_.erase(found);
  }
  return decoder;
}

void PcmDecoderCache::keep(Key key, std::unique_ptr<platform::AudioFile> decoder) {
  std::vector<Entry> closing;
  {
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    dropExpired(now, closing);
    while (entries_.size() >= capacity) {
      closing.push_back(std::move(entries_.front()));
      entries_.erase(entries_.begin());
    }
    entries_.push_back({std::move(key), std::move(decoder), now});
  }
}

std::size_t PcmDecoderCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

void PcmDecoderCache::dropExpired(std::chrono::steady_clock::time_point now, std::vector<Entry>& closing) {
  for (auto& entry : entries_)
    if (now - entry.keptAt > lifetime) closing.push_back(std::move(entry));
  std::erase_if(entries_, [](const Entry& e) { return !e.decoder; });
}

}  // namespace quillmere::server
