#include "library/FolderBookmark.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>

namespace quillmere::library {
namespace {

constexpr char magic[4] = {'Q', 'M', 'B', '1'};
// Enough to find a folder renamed beside itself or moved a level or two; small
// enough that a rescan of a vanished folder costs no noticeable time.
constexpr int searchDepth = 2;
constexpr int ancestorLevels = 3;
constexpr std::size_t maxVisited = 4000;

void putU64(platform::Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getU64(platform::ByteView in, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t(in[at + i]) << (8 * i);
  return value;
}

bool sameDirectory(const std::filesystem::path& path, std::uint64_t device, std::uint64_t inode) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

std::optional<std::filesystem::path> searchBelow(const std::filesystem::path& root, std::uint64_t device,
                                                 std::uint64_t inode, std::size_t& visited) {
  std::deque<std::pair<std::filesystem::path, int>> queue{{root, 0}};
  while (!queue.empty() && visited < maxVisited) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      auto child = folder / entry->d_name;
      struct stat info {};
      if (::lstat(child.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_dev != device) continue;
      if (info.st_ino == inode) {
        ::closedir(dir);
        return child;
      }
      if (++visited >= maxVisited) break;
      if (depth + 1 < searchDepth) queue.emplace_back(child, depth + 1);
    }
    ::closedir(dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::Bytes> FolderBookmark::make(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  platform::Bytes out(magic, magic + 4);
  putU64(out, info.st_dev);
  putU64(out, info.st_ino);
  const auto& path = folder.native();
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

std::optional<std::filesystem::path> FolderBookmark::resolve(platform::ByteView bookmark) {
  if (bookmark.size() < 21 || std::memcmp(bookmark.data(), magic, 4) != 0) return std::nullopt;
  const std::uint64_t device = getU64(bookmark, 4);
  const std::uint64_t inode = getU64(bookmark, 12);
  std::filesystem::path saved(std::string(reinterpret_cast<const char*>(bookmark.data() + 20), bookmark.size() - 20));
  if (!saved.is_absolute()) return std::nullopt;
  if (sameDirectory(saved, device, inode)) return saved;
  std::size_t visited = 0;
  auto ancestor = saved.parent_path();
  for (int level = 0; level < ancestorLevels; ++level) {
    if (auto found = searchBelow(ancestor, device, inode, visited)) return found;
    if (ancestor == ancestor.root_path()) break;
    ancestor = ancestor.parent_path();
  }
  return std::nullopt;
}

}  // namespace quillmere::library
