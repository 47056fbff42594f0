#include "cast-bridge/InFlightFiles.hpp"

#include "platform/store/PrivateFolder.hpp"

namespace quillmere::cast {

bool InFlightFiles::adopt(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  files_.insert(file);
  return true;
}

void InFlightFiles::release(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  files_.erase(file);
}

void InFlightFiles::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& file : files_) platform::PrivateFolder::removeFile(file);
  files_.clear();
}

}  // namespace quillmere::cast
