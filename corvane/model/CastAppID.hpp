/*
 * Wraps an application id string in its own type for comparing, hashing and JSON, and offers a few
 * known ids as shared constants.
 */
#pragma once

#include "corvane/wire/JSONCoding.hpp"

#include <string>
#include <utility>

namespace corvane {

// The identifier of a receiver application, kept exactly as given (no case folding).
// In JSON a bare string.
class CastAppID {
 public:
  // Both constructors are implicit, so a string or a literal can be passed where an id is
  // expected.
  CastAppID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  CastAppID(const char* rawValue) : rawValue_(rawValue) {}

  const std::string& rawValue() const { return rawValue_; }
  const std::string& description() const { return rawValue_; }

  static const CastAppID defaultMediaReceiver;
  static const CastAppID backdrop;
  static const CastAppID youTube;
  static const CastAppID jellyfin;
  static const CastAppID jellyfinUnstable;

  friend bool operator==(const CastAppID&, const CastAppID&) = default;
  std::size_t hashValue() const { return std::hash<std::string>{}(rawValue_); }

  JSONValue toJSON() const { return rawValue_; }
  static CastAppID fromJSON(const JSONValue& json) { return decodeJSON<std::string>(json); }

 private:
  std::string rawValue_;
};

// Defined outside the class because CastAppID is still incomplete inside its own body. Being
// inline, each constant is one object shared by the source files that include this header.
inline const CastAppID CastAppID::defaultMediaReceiver{"CC1AD845"};
inline const CastAppID CastAppID::backdrop{"E8C28D3C"};
inline const CastAppID CastAppID::youTube{"233637DE"};
inline const CastAppID CastAppID::jellyfin{"F007D354"};
inline const CastAppID CastAppID::jellyfinUnstable{"6F511C87"};

}  // namespace corvane
