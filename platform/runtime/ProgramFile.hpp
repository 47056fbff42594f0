#pragma once

#include <filesystem>
#include <system_error>

namespace quillmere::platform {

// The running program's own file; empty where the system does not say.
inline std::filesystem::path programFile() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace quillmere::platform
