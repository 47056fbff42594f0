#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::platform {
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::library {

// A message body of both library bridges: a dictionary whose values are all
// strings, with an "action". Nothing for any other shape.
std::optional<std::map<std::string, std::string>> stringMessage(const nlohmann::json& body);

// Whether `view` sent from the player window: the window still exists and
// holds the view, or (when `bothAbsentMatch`) neither has a window.
bool sentFromWindow(const std::weak_ptr<platform::Window>& window, const platform::WebView& view,
                    bool bothAbsentMatch);

}  // namespace quillmere::library
