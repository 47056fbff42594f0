#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Bytes.hpp"
#include "platform/store/AtomicFile.hpp"
#include "platform/store/FileFlush.hpp"

namespace quillmere::library {

// The thumbnails of one scan on their way into the "Artwork" folder. Readers
// keep the pictures they encode here; the scan writes them a batch at a time
// (all files, one flush of their data, the renames, one flush of the folder)
// and the last batch before it returns, so every thumbnail a catalog names is
// on disk before that catalog is saved, at two flushes a batch instead of two
// a file.
//
// Threads: has(), add() and lost() from any number of reader threads at once;
// commit() from one thread (the scan's) at a time, while readers go on.
class ArtworkBatch {
 public:
  ArtworkBatch(std::filesystem::path artworkDirectory, std::shared_ptr<const platform::FileFlush> flush);

  // Whether `id` has a thumbnail: one kept here, or a file in the folder that
  // holds a whole JPEG. An empty or torn file does not count, so it is made
  // again instead of being trusted. The first look at the disk holds for the
  // rest of the scan.
  bool has(const std::string& id);
  // Keeps the encoded thumbnail of `id` for the next commit; a second one for
  // the same id is dropped (an id always stands for the same picture).
  void add(const std::string& id, platform::Bytes jpeg);
  // Enough thumbnails wait for a commit to be worth its two flushes.
  bool full() const;
  // Writes every thumbnail that waits. Those that could not be written are
  // lost: their ids name no file, and the tracks given them lose them again.
  void commit();
  bool lost(const std::string& id) const;

 private:
  enum class State { onDisk, waiting, lost };

  const std::filesystem::path artworkDirectory_;
  const std::shared_ptr<const platform::FileFlush> flush_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, State> known_;
  std::vector<platform::NamedFile> waiting_;
  std::size_t waitingBytes_ = 0;
};

}  // namespace quillmere::library
