#pragma once

#include "corvane/wire/JSONCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// One picture of a media item. Strict: a missing or malformed field fails the image.
struct CastImage {
  std::string url;  // absolute URL text
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;

  friend bool operator==(const CastImage&, const CastImage&) = default;
  std::size_t hashValue() const { return hashFields(url, width, height); }

  JSONValue toJSON() const;
  static CastImage fromJSON(const JSONValue& json);
};

}  // namespace corvane
