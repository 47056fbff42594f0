#include "platform/net/ServiceUrl.hpp"

#include <arpa/inet.h>

#include <string>

namespace quillmere::platform {

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::optional<Url> serviceUrl(std::string_view setting) {
  std::string text(setting);
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  if (text.find("://") == std::string::npos) text = "https://" + text + "/";
  auto url = Url::parse(text);
  if (!url || url->host().empty() || url->encodedQuery() || url->fragment()) return std::nullopt;
  // Credentials in a setting would travel with every request and show in logs.
  const auto authority = text.substr(text.find("://") + 3);
  if (authority.substr(0, authority.find('/')).find('@') != std::string::npos) return std::nullopt;
  const std::string scheme = url->scheme();
  if (scheme == "https") return url;
  if (scheme == "http" && isLoopbackHost(url->host())) return url;
  return std::nullopt;
}

void useServiceSetting(const std::optional<std::string>& setting, Url& address) {
  if (!setting) return;
  if (auto url = serviceUrl(*setting)) address = std::move(*url);
}

}  // namespace quillmere::platform
