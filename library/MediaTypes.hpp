#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmere::library {

// Which files count as audio, and the MIME type of each kind: the one table the
// scanner, the folder browser, the server's Content-Type and the Cast uploads use.
const std::map<std::string, std::string, std::less<>>& mediaTypes();

// The MIME type for the lower-cased extension of the file's last name, or nothing.
// Never touches the file system.
std::optional<std::string> libraryContentType(const std::filesystem::path& file);

}  // namespace quillmere::library
