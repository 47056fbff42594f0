#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere::server {

struct PageFile {
  std::string_view contentType;
  std::string data;
};

// The player page's files, read once at start and never changed, so a page
// request touches no disk. Only the files of `table()` are ever served.
class PageFiles {
 public:
  struct Entry {
    std::string_view name;  // also the request path without its leading "/"
    std::string_view contentType;
  };
  static const std::array<Entry, 32>& table();

  // Reads every file of the table from `folder`, in table order. Throws
  // std::filesystem::filesystem_error for the first file that cannot be read.
  static std::shared_ptr<const PageFiles> load(const std::filesystem::path& folder);

  const PageFile* find(std::string_view name) const;

 private:
  std::map<std::string, PageFile, std::less<>> files_;
};

}  // namespace quillmere::server
