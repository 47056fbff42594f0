#include "platform/net/Url.hpp"

#include <curl/curl.h>

#include <cstdlib>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

struct Url::Handle {
  CURLU* url = nullptr;
  explicit Handle(CURLU* u) : url(u) {}
  ~Handle() { curl_url_cleanup(url); }
};

namespace {

// libcurl allocates the text it returns, so it is copied and then released with curl_free. A part
// the URL does not have comes back as an error code, which becomes nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// A null value removes the part. The text is stored without further encoding (flags are 0), so
// callers must encode it first.
void setPart(CURLU* url, CURLUPart which, const std::string* value) {
  if (curl_url_set(url, which, value ? value->c_str() : nullptr, 0) != CURLUE_OK)
    throw UrlError("The URL part is not valid: " + (value ? *value : std::string()));
}

// Fixed ASCII ranges rather than std::isalnum, whose answer depends on the locale.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encodeItem(const QueryItem& item) {
  auto text = percentEncode(item.name);
  if (item.value) text += "=" + percentEncode(*item.value);
  return text;
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Reading bytes as unsigned keeps those from 0x80 up from giving a negative index below. For
  // example "/" is 0x2F: 0x2F >> 4 picks "2" and 0x2F & 0xF picks "F", giving "%2F".
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(digits[c >> 4]);
      encoded.push_back(digits[c & 0xF]);
    }
  }
  return encoded;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "%4" the index i + 2 equals the size, so the escape is cut short
    // and the whole decode fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return decoded;
}

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Url::Url(const Url& other) : handle_(std::make_unique<Handle>(curl_url_dup(other.handle_->url))) {}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(const Url& other) {
  // The copy is made before the old handle is released. Each Url owns its own handle, so changing
  // a copy leaves the source as it was.
  if (this != &other) handle_ = std::make_unique<Handle>(curl_url_dup(other.handle_->url));
  return *this;
}
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::parse(std::string_view text) {
  auto handle = std::make_unique<Handle>(curl_url());
  if (handle->url == nullptr) return std::nullopt;
  // curl_url_set needs a terminated string, and a NUL inside would cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string terminated(text);
  if (curl_url_set(handle->url, CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return Url(std::move(handle));
}

Url Url::make(std::string_view text) {
  auto url = parse(text);
  if (!url) throw UrlError("Not an absolute URL: " + std::string(text));
  return std::move(*url);
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::nullopt;
  auto handle = std::make_unique<Handle>(curl_url_dup(handle_->url));
  if (handle->url == nullptr) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it as a relative reference.
  std::string terminated(reference);
  if (curl_url_set(handle->url, CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return Url(std::move(handle));
}

std::string Url::scheme() const { return part(handle_->url, CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const { return part(handle_->url, CURLUPART_HOST).value_or(""); }
bool Url::hasCredentials() const {
  return part(handle_->url, CURLUPART_USER).has_value() || part(handle_->url, CURLUPART_PASSWORD).has_value();
}

std::optional<int> Url::port() const {
  auto text = part(handle_->url, CURLUPART_PORT);
  if (!text) return std::nullopt;
  return std::atoi(text->c_str());
}

std::optional<int> Url::effectivePort() const {
  auto text = part(handle_->url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text) return std::nullopt;
  return std::atoi(text->c_str());
}

std::string Url::encodedPath() const { return part(handle_->url, CURLUPART_PATH).value_or("/"); }
std::string Url::path() const { return percentDecode(encodedPath()).value_or(encodedPath()); }
std::optional<std::string> Url::encodedQuery() const { return part(handle_->url, CURLUPART_QUERY); }
std::optional<std::string> Url::fragment() const {
  auto encoded = part(handle_->url, CURLUPART_FRAGMENT);
  if (!encoded) return std::nullopt;
  return percentDecode(*encoded).value_or(*encoded);
}
std::optional<std::string> Url::user() const { return part(handle_->url, CURLUPART_USER); }
std::optional<std::string> Url::password() const { return part(handle_->url, CURLUPART_PASSWORD); }
std::string Url::text() const { return part(handle_->url, CURLUPART_URL).value_or(""); }

// Splits on "&" first and decodes each piece afterwards, so an encoded "%26" stays inside its
// item. Only the first "=" separates: "a=1&&b&c=x=y" gives a with "1", b without a value and c
// with "x=y"; the empty piece is skipped.
std::vector<QueryItem> Url::queryItems() const {
  std::vector<QueryItem> items;
  auto query = encodedQuery();
  if (!query || query->empty()) return items;
  std::string_view rest(*query);
  for (;;) {
    auto end = rest.find('&');
    auto piece = rest.substr(0, end);
    if (!piece.empty()) {
      auto equals = piece.find('=');
      auto name = piece.substr(0, equals);
      QueryItem item{percentDecode(name).value_or(std::string(name)), std::nullopt};
      if (equals != std::string_view::npos) {
        auto value = piece.substr(equals + 1);
        item.value = percentDecode(value).value_or(std::string(value));
      }
      items.push_back(std::move(item));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

std::optional<std::string> Url::queryValue(std::string_view name) const {
  for (auto& item : queryItems())
    if (item.name == name) return item.value;
  return std::nullopt;
}

void Url::setQueryItems(const std::vector<QueryItem>& items) {
  if (items.empty()) {
    setPart(handle_->url, CURLUPART_QUERY, nullptr);
    return;
  }
  std::string query;
  for (const auto& item : items) {
    if (!query.empty()) query.push_back('&');
    query += encodeItem(item);
  }
  setPart(handle_->url, CURLUPART_QUERY, &query);
}

// The existing query is kept in its encoded form and only the new item is encoded: "a=1" plus name
// "b&c" and value "x y" becomes "a=1&b%26c=x%20y".
void Url::appendQueryItem(std::string_view name, std::optional<std::string_view> value) {
  auto query = encodedQuery().value_or("");
  if (!query.empty()) query.push_back('&');
  QueryItem item{std::string(name), value ? std::optional<std::string>(std::string(*value)) : std::nullopt};
  query += encodeItem(item);
  setPart(handle_->url, CURLUPART_QUERY, &query);
}

void Url::appendPathComponent(std::string_view component) {
  auto path = encodedPath();
  // Adds a separator only when needed: "/v1" and "/v1/" both become "/v1/a%2Fb" for the component
  // "a/b".
  if (path.empty() || path.back() != '/') path.push_back('/');
  // "." and ".." would be resolved away by the next parse: encode their dots.
  if (component == "." || component == "..") {
    for (std::size_t i = 0; i < component.size(); ++i) path += "%2E";
  } else {
    path += percentEncode(component);
  }
  setPart(handle_->url, CURLUPART_PATH, &path);
}

void Url::setFragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    setPart(handle_->url, CURLUPART_FRAGMENT, nullptr);
    return;
  }
  auto encoded = percentEncode(*fragment);
  setPart(handle_->url, CURLUPART_FRAGMENT, &encoded);
}

}  // namespace quillmere::platform
