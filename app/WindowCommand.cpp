/*
 * Turns JSON messages from the pages into typed window commands, or into nothing when the shape is
 * wrong. Text is matched exactly, including its case.
 */
#include "app/WindowCommand.hpp"

#include <algorithm>
#include <string>

namespace quillmere::app {

namespace {

template <typename Predicate>
bool allValues(const nlohmann::json& object, Predicate predicate) {
  // Checks the values, not the keys. An empty object would pass, which is why callers test
  // contains() first.
  return std::all_of(object.begin(), object.end(), predicate);
}

}  // namespace

std::optional<WindowCommand> parseWindowCommand(const nlohmann::json& body) {
  if (body.is_object()) {
    // One value of another type spoils the whole object: {"miniHeight": 120, "label": "x"} is
    // refused. Booleans are not numbers in this library, so an object holding both keys with their
    // proper types matches neither form.
    if (body.contains("miniHeight") && allValues(body, [](const nlohmann::json& v) { return v.is_number(); })) {
      return MiniHeight{body["miniHeight"].get<double>()};
    }
    if (body.contains("equalizerVisible") && allValues(body, [](const nlohmann::json& v) { return v.is_boolean(); })) {
      return EqualizerVisible{body["equalizerVisible"].get<bool>()};
    }
    return std::nullopt;
  }
  if (!body.is_string()) return std::nullopt;
  const auto& text = body.get_ref<const std::string&>();
  if (text == "toggleMiniMode") return WindowAction::toggleMiniMode;
  if (text == "minimize") return WindowAction::minimize;
  if (text == "close") return WindowAction::close;
  if (text == "toggleSystemAudio") return WindowAction::toggleSystemAudio;
  if (text == "openLyrics") return WindowAction::openLyrics;
  return std::nullopt;
}

bool isLyricsClose(const nlohmann::json& body) { return body.is_string() && body.get_ref<const std::string&>() == "close"; }

}  // namespace quillmere::app
