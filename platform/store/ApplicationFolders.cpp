/*
 * Works out the per-user data and configuration folders from the environment, with the home folder
 * as fallback, and appends the application identifier. It only builds paths; nothing is created
 * here.
 */
#include "platform/store/ApplicationFolders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/runtime/ApplicationIdentity.hpp"

namespace quillmere::platform {
namespace {

// Tries a non-empty HOME, then the password database, then "/", so the result is never empty.
std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return "/";
}

// XDG says a relative value is invalid and must be ignored.
std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  // An empty value fails the '/' test too and so counts as unset.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallback;
}

}  // namespace

std::filesystem::path applicationDataFolder() {
  return xdgFolder("XDG_DATA_HOME", ".local/share") / std::string(applicationIdentifier);
}

std::filesystem::path applicationConfigFolder() {
  return xdgFolder("XDG_CONFIG_HOME", ".config") / std::string(applicationIdentifier);
}

}  // namespace quillmere::platform
