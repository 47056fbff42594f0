#include "library/FolderBookmark.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>

namespace quillmere::library {
namespace {

constexpr char magic[4] = {'Q', 'M', 'B', '1'};
constexpr std::size_t headerSize = 4 + 8 * 4;  // magic, device, inode, birth seconds and nanoseconds

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Inode numbers are reused soon after a folder is deleted; the birth time
  // tells a new folder that got the old number from the folder itself. Zero
  // where the file system keeps none.
  std::uint64_t bornSeconds = 0;
  std::uint64_t bornNanoseconds = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(const char* path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.stx_mode)) return std::nullopt;
  Identity identity;
  identity.device = (std::uint64_t(info.stx_dev_major) << 32) | info.stx_dev_minor;
  identity.inode = info.stx_ino;
  if (info.stx_mask & STATX_BTIME) {
    identity.bornSeconds = static_cast<std::uint64_t>(info.stx_btime.tv_sec);
    identity.bornNanoseconds = info.stx_btime.tv_nsec;
  }
  return identity;
}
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

std::optional<std::filesystem::path> searchBelow(const std::filesystem::path& root, const Identity& wanted,
                                                 std::size_t& visited) {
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
      const auto identity = identityOf(child.c_str());
      if (!identity || identity->device != wanted.device) continue;
      if (*identity == wanted) {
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
  const auto identity = identityOf(folder.c_str());
  if (!identity) return std::nullopt;
  platform::Bytes out(magic, magic + 4);
  putU64(out, identity->device);
  putU64(out, identity->inode);
  putU64(out, identity->bornSeconds);
  putU64(out, identity->bornNanoseconds);
  const auto& path = folder.native();
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

std::optional<std::filesystem::path> FolderBookmark::resolve(platform::ByteView bookmark) {
  if (bookmark.size() <= headerSize || std::memcmp(bookmark.data(), magic, 4) != 0) return std::nullopt;
  const Identity wanted{getU64(bookmark, 4), getU64(bookmark, 12), getU64(bookmark, 20), getU64(bookmark, 28)};
  std::filesystem::path saved(
      std::string(reinterpret_cast<const char*>(bookmark.data() + headerSize), bookmark.size() - headerSize));
  if (!saved.is_absolute()) return std::nullopt;
  if (auto identity = identityOf(saved.c_str()); identity && *identity == wanted) return saved;
  // Without a birth time an inode number alone could lead to a stranger.
  if (wanted.bornSeconds == 0 && wanted.bornNanoseconds == 0) return std::nullopt;
  std::size_t visited = 0;
  auto ancestor = saved.parent_path();
  for (int level = 0; level < ancestorLevels; ++level) {
    if (auto found = searchBelow(ancestor, wanted, visited)) return found;
    if (ancestor == ancestor.root_path()) break;
    ancestor = ancestor.parent_path();
  }
  return std::nullopt;
}

}  // namespace quillmere::library
