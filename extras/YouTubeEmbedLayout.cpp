#include "extras/YouTubeEmbedLayout.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::extras {

namespace {

// Past this a coordinate is no layout a page makes, only a broken one.
constexpr double maxCoordinate = 100000;

EmbedRect scaled(const EmbedRect& rect, double zoom) {
  return {rect.x * zoom, rect.y * zoom, rect.width * zoom, rect.height * zoom};
}

}  // namespace

EmbedRect intersection(const EmbedRect& a, const EmbedRect& b) {
  const double left = std::max(a.x, b.x);
  const double top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::optional<EmbedRect> embedPosition(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double numbers[4];
  for (std::size_t index = 0; index < 4; ++index) {
    if (!value[index].is_number()) return std::nullopt;
    numbers[index] = value[index].get<double>();
    if (!std::isfinite(numbers[index]) || std::abs(numbers[index]) >= maxCoordinate) return std::nullopt;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
  return EmbedRect{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<EmbedPlacement> embedPlacement(const nlohmann::json& body, double viewWidth, double viewHeight,
                                             double zoom) {
  const auto visible = body.find("visible");
  if (visible == body.end() || !visible->is_boolean() || !visible->get<bool>()) return std::nullopt;
  const auto rectValue = body.find("rect");
  const auto viewportValue = body.find("viewport");
  if (rectValue == body.end() || viewportValue == body.end()) return std::nullopt;
  const auto rect = embedPosition(*rectValue);
  const auto viewport = embedPosition(*viewportValue);
  if (!rect || !viewport) return std::nullopt;
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1;
  const EmbedRect player = scaled(*rect, zoom);
  const EmbedRect shown = intersection(intersection(player, scaled(*viewport, zoom)), {0, 0, viewWidth, viewHeight});
  if (shown.empty() || !(shown.area() > 0.5 * player.area())) return std::nullopt;
  return EmbedPlacement{shown, player};
}

}  // namespace quillmere::extras
