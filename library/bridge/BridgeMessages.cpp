#include "library/bridge/BridgeMessages.hpp"

#include <gtk/gtk.h>

#include "bridges/TextFields.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::library {

std::optional<std::map<std::string, std::string>> stringMessage(const nlohmann::json& body) {
  return bridges::textFields(body, "action");
}

bool sentFromWindow(const std::weak_ptr<platform::Window>& window, const platform::WebView& view,
                    bool bothAbsentMatch) {
  // lock() gives nothing both for a window never set and for one already destroyed.
  if (auto player = window.lock()) return !player->closed() && player->contains(view);
  return bothAbsentMatch && gtk_widget_get_root(view.widget()) == nullptr;
}

}  // namespace quillmere::library
