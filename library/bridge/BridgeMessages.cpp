/*
 * Checks what a web view sends before a library bridge acts on it: the shape of the message and
 * the window it came from.
 */
#include "library/bridge/BridgeMessages.hpp"

#include <gtk/gtk.h>

#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::library {

std::optional<std::map<std::string, std::string>> stringMessage(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  std::map<std::string, std::string> fields;
  for (const auto& [key, value] : body.items()) {
    if (!value.is_string()) return std::nullopt;
    fields.emplace(key, value.get<std::string>());
  }
  // Lets callers read "action" with at() without a check of their own.
  if (!fields.contains("action")) return std::nullopt;
  return fields;
}

bool sentFromWindow(const std::weak_ptr<platform::Window>& window, const platform::WebView& view,
                    bool bothAbsentMatch) {
  // lock() gives nothing both for a window never set and for one already destroyed.
  if (auto player = window.lock()) return !player->closed() && player->contains(view);
  return bothAbsentMatch && gtk_widget_get_root(view.widget()) == nullptr;
}

}  // namespace quillmere::library
