#pragma once

// Threads: every member may be called from any thread (one mutex guards the
// values); the program uses it mostly from the main thread. Each set writes the
// small file before it returns.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

class UserDefaultsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's choices as one JSON object in `defaults.json`, written atomically and
// durably on every change. Getters answer nothing for a missing key and for a value
// of another type. Dates are stored as seconds since 1970 (a JSON number).
//
// A file that cannot be read, or is not a JSON object, is never overwritten: it is
// moved aside to "defaults.json.corrupt-<UTC time>" and the store starts empty. If
// even that fails, the store starts empty and every set throws, leaving the file be.
class UserDefaults {
 public:
  // `folder` is applicationConfigFolder() in the program; tests pass their own.
  // Removes the temporaries that writes killed mid-way left there.
  explicit UserDefaults(std::filesystem::path folder);

  std::optional<bool> boolValue(std::string_view key) const;
  std::optional<std::int64_t> int64Value(std::string_view key) const;
  std::optional<double> doubleValue(std::string_view key) const;
  std::optional<std::string> stringValue(std::string_view key) const;
  std::optional<std::vector<std::string>> stringListValue(std::string_view key) const;
  std::optional<std::chrono::system_clock::time_point> dateValue(std::string_view key) const;
  std::optional<nlohmann::json> jsonValue(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Each throws UserDefaultsError when the value cannot be stored (text that is not
  // UTF-8, a number that is not finite, a write that failed); the store is then
  // unchanged, in memory and on disk.
  void setBool(std::string_view key, bool value);
  void setInt64(std::string_view key, std::int64_t value);
  void setDouble(std::string_view key, double value);
  void setString(std::string_view key, std::string_view value);
  void setStringList(std::string_view key, const std::vector<std::string>& value);
  void setDate(std::string_view key, std::chrono::system_clock::time_point value);
  void setJson(std::string_view key, const nlohmann::json& value);
  void remove(std::string_view key);

  const std::filesystem::path& file() const { return file_; }
  // Where an unreadable file was moved at start-up, if it was.
  std::optional<std::filesystem::path> setAsideFile() const;

 private:
  void load();
  void store(std::string_view key, std::optional<nlohmann::json> value);

  const std::filesystem::path folder_;
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::optional<std::filesystem::path> setAside_;
  bool writable_ = true;
};

}  // namespace quillmere::platform
