#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace quillmere::app {

// What the player page may ask of its window through "playerWindow".
struct MiniHeight {
  double height;
};
struct EqualizerVisible {
  bool visible;
};
enum class WindowAction { toggleMiniMode, minimize, close, toggleSystemAudio, openLyrics };
using WindowCommand = std::variant<MiniHeight, EqualizerVisible, WindowAction>;

// The first form that matches, in this order: a dictionary of numbers holding
// "miniHeight", a dictionary of booleans holding "equalizerVisible", one of the
// command strings. Anything else is nothing.
std::optional<WindowCommand> parseWindowCommand(const nlohmann::json& body);

// The lyrics page's only message.
bool isLyricsClose(const nlohmann::json& body);

}  // namespace quillmere::app
