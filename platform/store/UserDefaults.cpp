#include "platform/store/UserDefaults.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "platform/store/AtomicFile.hpp"

namespace quillmere::platform {
namespace {

using Json = nlohmann::json;

// With exceptions off, bad input, an empty file included, yields a discarded value. Valid JSON
// such as [] is refused as well, because the rest of the class relies on values_ being an object.
std::optional<Json> parseObject(const Bytes& bytes) {
  auto parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Finds a free name, since rename() would silently replace an earlier set-aside file. A second one
// within the same second gets "-2" after the stamp, the next "-3".
std::filesystem::path setAsideName(const std::filesystem::path& file) {
  auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::time(nullptr)));
  auto candidate = file;
  // += extends the file name itself, where / would name something inside it.
  candidate += ".corrupt-" + stamp;
  for (int n = 2;; ++n) {
    std::error_code error;
    // Looks at the link and not its target, so a dangling link also counts as a taken name.
    auto type = std::filesystem::symlink_status(candidate, error).type();
    // Any name that cannot even be looked at is left to the rename to refuse.
    if (type == std::filesystem::file_type::not_found || error) return candidate;
    candidate = file;
    candidate += fmt::format(".corrupt-{}-{}", stamp, n);
  }
}

}  // namespace

// file_ is built from the member folder_, as the parameter has been moved from by then; folder_
// must therefore stay declared before file_.
UserDefaults::UserDefaults(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / "defaults.json") {
  load();
}

void UserDefaults::load() {
  removeStaleTemporaries(folder_);
  try {
    auto bytes = readFileIfPresent(file_);
    if (!bytes) return;
    if (auto parsed = parseObject(*bytes)) {
      values_ = std::move(*parsed);
      return;
    }
  } catch (const std::system_error&) {
    // Unreadable (a folder in its place, an I/O error): set aside like bad JSON.
  }
  auto aside = setAsideName(file_);
  std::error_code error;
  std::filesystem::rename(file_, aside, error);
  if (error)
    writable_ = false;
  else
    setAside_ = aside;
}

std::optional<std::filesystem::path> UserDefaults::setAsideFile() const {
  std::lock_guard lock(mutex_);
  return setAside_;
}

std::optional<Json> UserDefaults::jsonValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  // Returns a copy, so callers can use it after the lock is gone while another thread changes the
  // store.
  return *found;
}

bool UserDefaults::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
  auto value = jsonValue(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::int64Value(std::string_view key) const {
  auto value = jsonValue(key);
  if (!value) return std::nullopt;
  // The parser stores non-negative integers as unsigned, while setInt64() stores signed ones, so a
  // value can change kind after a restart. This test must come first because is_number_integer()
  // is true for both kinds.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    // 9223372036854775807 still fits; one more gives nothing rather than a negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
  auto value = jsonValue(key);
  // Integers are accepted too, so a stored 5 reads as 5.0.
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
  auto value = jsonValue(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringListValue(std::string_view key) const {
  auto value = jsonValue(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& item : *value) {
    // One item of another type voids the whole list; an empty array still gives an empty list, not
    // nothing.
    if (!item.is_string()) return std::nullopt;
    list.push_back(item.get<std::string>());
  }
  return list;
}

std::optional<std::chrono::system_clock::time_point> UserDefaults::dateValue(std::string_view key) const {
  auto seconds = doubleValue(key);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  auto since = std::chrono::duration<double>(*seconds);
  // The cast truncates to the clock's tick: 1.5 becomes one and a half seconds after the start of
  // 1970.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

void UserDefaults::setBool(std::string_view key, bool value) { store(key, Json(value)); }
void UserDefaults::setInt64(std::string_view key, std::int64_t value) { store(key, Json(value)); }
void UserDefaults::setString(std::string_view key, std::string_view value) { store(key, Json(value)); }
void UserDefaults::setStringList(std::string_view key, const std::vector<std::string>& value) {
  store(key, Json(value));
}
void UserDefaults::setJson(std::string_view key, const Json& value) { store(key, value); }
// An empty optional means erase; a JSON null passed to setJson() is stored as a value.
void UserDefaults::remove(std::string_view key) { store(key, std::nullopt); }

void UserDefaults::setDouble(std::string_view key, double value) {
  // JSON has no NaN or infinity; nlohmann would quietly write null.
  if (!std::isfinite(value)) throw UserDefaultsError(fmt::format("The value of {} is not a finite number.", key));
  store(key, Json(value));
}

void UserDefaults::setDate(std::string_view key, std::chrono::system_clock::time_point value) {
  // A double cannot hold every clock tick of a present-day time, so a date read back may differ by
  // a fraction of a microsecond.
  setDouble(key, std::chrono::duration<double>(value.time_since_epoch()).count());
}

void UserDefaults::store(std::string_view key, std::optional<Json> value) {
  // Held through the disk write, so changes from several threads are saved one after another, as
  // writeFileAtomically() requires; getters wait meanwhile.
  std::lock_guard lock(mutex_);
  auto changed = values_;
  if (value)
    changed[std::string(key)] = std::move(*value);
  else
    changed.erase(std::string(key));
  // A call that changes nothing, such as removing an absent key, ends here without a write, even
  // when writable_ is false.
  if (changed == values_) return;
  if (!writable_)
    throw UserDefaultsError(fmt::format("Settings are not saved: {} could not be read or set aside.", file_.string()));

  std::string text;
  try {
    // dump() throws on text that is not UTF-8, and does so before the disk is touched.
    text = changed.dump(2);
  } catch (const Json::exception&) {
    throw UserDefaultsError(fmt::format("The value of {} is not valid UTF-8 text.", key));
  }
  text.push_back('\n');
  try {
    // The folder is made at the first save, so merely reading settings creates nothing.
    createPrivateFolders(folder_);
    writeFileAtomically(file_, asBytes(text));
  } catch (const std::system_error& error) {
    throw UserDefaultsError(fmt::format("Settings could not be saved: {}", error.what()));
  }
  // Comes last, so a failure above leaves the values in memory as they were.
  values_ = std::move(changed);
}

}  // namespace quillmere::platform
