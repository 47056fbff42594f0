/*
 * Asks GIO to open a URL with its default program, or whether a scheme has one.
 */
#include "platform/ui/OutsideLinks.hpp"

#include <gio/gio.h>

namespace quillmere::platform {

void openOutside(const std::string& url) {
  GError* error = nullptr;
  // The error is freed and dropped, so callers learn nothing of a failure.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_clear_error(&error);
}

bool hasHandlerForScheme(const std::string& scheme) {
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}

}  // namespace quillmere::platform
