#pragma once

#include <filesystem>
#include <mutex>
#include <set>

namespace quillmere::cast {

// The temporary files of loads that have not ended yet (a taken-over upload,
// a conversion still being written), so that the bridge's close() deletes
// them too. A conversion may finish on a worker after close(): its file is
// then refused here, and its maker deletes it at once.
//
// Threads: any; one mutex.
class InFlightFiles {
 public:
  // Records `file`; false once closed, and then nothing is recorded.
  bool adopt(const std::filesystem::path& file);
  // The load has decided about `file`; it is no longer this list's to delete.
  void release(const std::filesystem::path& file);
  // Deletes every recorded file and refuses all later ones.
  void close();

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  bool closed_ = false;
};

}  // namespace quillmere::cast
