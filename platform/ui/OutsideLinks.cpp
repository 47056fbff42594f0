#include "platform/ui/OutsideLinks.hpp"

#include <gio/gio.h>

namespace quillmere::platform {

bool openOutside(const std::string& url) {
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  g_clear_error(&error);
  return launched;
}

std::optional<std::string> handlerForScheme(const std::string& scheme) {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!handler) return std::nullopt;
  const char* id = g_app_info_get_id(handler);
  std::optional<std::string> found = id ? std::optional<std::string>(id) : std::nullopt;
  g_object_unref(handler);
  return found;
}

bool hasHandlerForScheme(const std::string& scheme) { return handlerForScheme(scheme).has_value(); }

}  // namespace quillmere::platform
