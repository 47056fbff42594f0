#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

namespace quillmere::bridges {

// A server media map: request path (without query) -> the file it serves.
using MediaMap = std::unordered_map<std::string, std::filesystem::path>;

}  // namespace quillmere::bridges
