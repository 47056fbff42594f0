#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::library {

// An absolute path as the raw bytes the file system uses. Tracks hold their
// file and cover paths in this form rather than as std::filesystem::path,
// which keeps a list of every component beside the text: for a library of
// 100,000 tracks that list alone would take some 70 MB, and copying the
// catalog would copy it too.
class FilePath {
 public:
  FilePath() = default;
  FilePath(std::string bytes) : bytes_(std::move(bytes)) {}
  FilePath(const char* bytes) : bytes_(bytes) {}
  FilePath(const std::filesystem::path& path) : bytes_(path.native()) {}

  const std::string& native() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }
  bool empty() const { return bytes_.empty(); }
  std::filesystem::path path() const { return bytes_; }

  // The last component ("song.mp3"), and everything before its "/".
  std::string_view filenameView() const {
    const auto slash = bytes_.rfind('/');
    return slash == std::string::npos ? std::string_view(bytes_) : std::string_view(bytes_).substr(slash + 1);
  }
  std::filesystem::path filename() const { return std::string(filenameView()); }
  std::string parentText() const {
    const auto slash = bytes_.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : bytes_.substr(0, slash);
  }

  friend bool operator==(const FilePath&, const FilePath&) = default;
  friend auto operator<=>(const FilePath&, const FilePath&) = default;

 private:
  std::string bytes_;
};

}  // namespace quillmere::library
