/*
 * Wraps a namespace URN in a value type that compares and hashes by its text, and supplies
 * constants for the well-known Cast namespaces.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// A namespace URN. Any text is accepted: receiver applications define their own.
class CastNamespace {
 public:
  // Both constructors are left implicit, so a string or a literal can be passed where a
  // CastNamespace is expected.
  CastNamespace(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  // The pointer must not be null, as std::string is built straight from it.
  CastNamespace(const char* rawValue) : rawValue_(rawValue) {}

  const std::string& rawValue() const { return rawValue_; }
  const std::string& description() const { return rawValue_; }

  // Only declared here, because the class is still incomplete inside its own body; the inline
  // definitions below it let many files include this header.
  static const CastNamespace connection;
  static const CastNamespace heartbeat;
  static const CastNamespace deviceAuth;
  static const CastNamespace receiver;
  static const CastNamespace media;
  static const CastNamespace multizone;

  friend bool operator==(const CastNamespace&, const CastNamespace&) = default;
  std::size_t hashValue() const { return std::hash<std::string>{}(rawValue_); }

 private:
  std::string rawValue_;
};

inline const CastNamespace CastNamespace::connection{"urn:x-cast:com.google.cast.tp.connection"};
inline const CastNamespace CastNamespace::heartbeat{"urn:x-cast:com.google.cast.tp.heartbeat"};
inline const CastNamespace CastNamespace::deviceAuth{"urn:x-cast:com.google.cast.tp.deviceauth"};
inline const CastNamespace CastNamespace::receiver{"urn:x-cast:com.google.cast.receiver"};
inline const CastNamespace CastNamespace::media{"urn:x-cast:com.google.cast.media"};
inline const CastNamespace CastNamespace::multizone{"urn:x-cast:com.google.cast.multizone"};

}  // namespace corvane
