#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace quillmere::extras {

// A rectangle in one view's coordinates, origin top left.
struct EmbedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double area() const { return width * height; }
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const EmbedRect&, const EmbedRect&) = default;
};

EmbedRect intersection(const EmbedRect& a, const EmbedRect& b);

// Where the overlay goes: the clip (`visible`) and the player's full rectangle
// (`player`), both in the page view's widget pixels.
struct EmbedPlacement {
  EmbedRect visible;
  EmbedRect player;
  friend bool operator==(const EmbedPlacement&, const EmbedPlacement&) = default;
};

// A page rectangle [x, y, width, height] as the page sends it: four finite
// numbers below 100000 in magnitude, with a positive width and height.
std::optional<EmbedRect> embedPosition(const nlohmann::json& value);

// A "load" or "layout" body against the page view's size and zoom: the page's
// CSS pixels times the zoom are the view's pixels. Shown only when the page
// wants it visible, both rectangles are valid, and more than half of the video
// lies inside the viewport and the view; nothing means hidden.
std::optional<EmbedPlacement> embedPlacement(const nlohmann::json& body, double viewWidth, double viewHeight,
                                             double zoom);

}  // namespace quillmere::extras
