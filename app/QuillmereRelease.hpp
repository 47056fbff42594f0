#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::app {

// The update service's answer ("updates/latest.json": {"version": "1.4.0"}) and
// the rules for reading versions.
struct QuillmereRelease {
  std::string version;

  // Three pieces of ASCII digits, each fitting a signed 64-bit integer; nothing otherwise.
  static std::optional<std::vector<std::int64_t>> versionComponents(std::string_view text);
  // True when `other` comes strictly before `version`; false when either has no components.
  static bool isNewer(std::string_view version, std::string_view other);
  // The release from the service's JSON body; throws std::runtime_error when the
  // body is not an object with a string "version" of three numeric pieces.
  static QuillmereRelease decode(std::string_view body);

  // The site the update checks use: `replacement` (the defaults key
  // "quillmere-update-site") when it is a base URL ending in "/" over https,
  // or over http to this computer's loopback address (a local test service);
  // `site` otherwise, so a value that fails is ignored.
  static std::string siteFrom(const std::optional<std::string>& replacement, const std::string& site);
  static bool isSite(std::string_view text);

  // "<site>updates/latest.json".
  static std::string latestURL(const std::string& site);
  // "<site>downloads/Quillmere-<version>-Linux.tar.gz".
  static std::string downloadURL(const std::string& site, const std::string& version);
};

}  // namespace quillmere::app
