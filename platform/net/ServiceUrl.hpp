#pragma once

// Threads: any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Url.hpp"

namespace quillmere::platform {

// Whether `host` (as a Url gives it) names this machine's loopback interface:
// 127.0.0.0/8, [::1] or "localhost".
bool isLoopbackHost(std::string_view host);

// A service's address taken from a setting (a host such as "api.example.com",
// or a whole base URL): https to any host, plain http only to the loopback
// interface (for local stand-ins), nothing for anything else, nor for text
// with credentials, a query or a fragment. A bare host becomes "https://host/".
std::optional<Url> serviceUrl(std::string_view setting);

// Replaces `address` with the service address that `setting` holds, when it
// holds one that serviceUrl takes; keeps it when there is no setting or a
// refused one.
void useServiceSetting(const std::optional<std::string>& setting, Url& address);

}  // namespace quillmere::platform
