#pragma once

// Threads: a Url is a plain value; distinct Url objects may be used on any threads
// at once, one object from one thread at a time (like std::string).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

class UrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // absent for an item without "="
  bool operator==(const QueryItem&) const = default;
};

// An absolute URL (http, https or any other scheme written "scheme://..."), parsed
// and printed by libcurl's URL API. Names and values that we add are percent-encoded
// in full (everything but letters, digits and "-._~"), so outside text can never add
// a query item, a path segment or a fragment of its own.
//
// libcurl normalises what it parses: the scheme is lower-cased, "." and ".." path
// segments are resolved, escapes print in lower case, and an empty path becomes "/" (so "x-app://callback" prints
// as "x-app://callback/"). Compare such URLs by their parts, not their text.
class Url {
 public:
  // Nothing for text that is not an absolute URL.
  static std::optional<Url> parse(std::string_view text);
  // For fixed, known-good text: throws UrlError otherwise.
  static Url make(std::string_view text);
  // `reference` (absolute, or relative like "/path" or "../x") read against
  // this URL, as a browser resolves a link; nothing for text that is neither.
  std::optional<Url> resolve(std::string_view reference) const;

  Url(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(const Url& other);
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string scheme() const;
  // As written; an IPv6 address keeps its brackets ("[::1]"); empty when there is none.
  std::string host() const;
  // Whether the URL carries a user name or a password ("http://user:pass@host/").
  bool hasCredentials() const;
  // The port written in the URL, if any.
  std::optional<int> port() const;
  // The written port, or the scheme's default (80, 443) when curl knows one.
  std::optional<int> effectivePort() const;
  // Decoded, and as sent on the wire (percent-encoded).
  std::string path() const;
  std::string encodedPath() const;
  std::optional<std::string> encodedQuery() const;
  // Decoded.
  std::optional<std::string> fragment() const;
  // The credentials written before the host ("user:password@"), as written.
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::string text() const;

  // Decoded items in order; "+" stays a plus sign.
  std::vector<QueryItem> queryItems() const;
  // The value of the first item with this name (nothing when absent or valueless).
  std::optional<std::string> queryValue(std::string_view name) const;

  void setQueryItems(const std::vector<QueryItem>& items);
  void appendQueryItem(std::string_view name, std::optional<std::string_view> value);
  // Adds one path segment: "/" and "." are encoded too, so it stays one segment.
  void appendPathComponent(std::string_view component);
  void setFragment(std::optional<std::string_view> fragment);

  bool operator==(const Url& other) const { return text() == other.text(); }

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Percent-encodes every byte but ASCII letters, digits and "-._~".
std::string percentEncode(std::string_view text);
// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace quillmere::platform
