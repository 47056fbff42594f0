/*
 * Translates window frames to and from small JSON objects in the defaults store, one key per
 * autosave name. Loading trusts nothing it reads: a bad size discards the entry, a bad position
 * only the position.
 */
#include "platform/ui/FrameStore.hpp"

namespace quillmere::platform {

std::string FrameStore::key(std::string_view name) {
  return "quillmere-window-frame-" + std::string(name);
}

std::optional<SavedFrame> FrameStore::load(std::string_view name) const {
  auto value = defaults_->jsonValue(key(name));
  if (!value || !value->is_object()) return std::nullopt;
  auto integer = [&](const char* field) -> std::optional<int> {
    auto found = value->find(field);
    if (found == value->end() || !found->is_number_integer()) return std::nullopt;
    const auto number = found->get<std::int64_t>();
    // The bound keeps the cast to int lossless and rejects absurd values.
    if (number < -1'000'000 || number > 1'000'000) return std::nullopt;
    return static_cast<int>(number);
  };
  auto width = integer("width");
  auto height = integer("height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  SavedFrame frame{{*width, *height}, integer("x"), integer("y")};
  // Half a position is useless: x = 40 with no valid y loads as a size only.
  if (!frame.x || !frame.y) frame.x = frame.y = std::nullopt;
  return frame;
}

void FrameStore::save(std::string_view name, const SavedFrame& frame) {
  nlohmann::json value = {{"width", frame.size.width}, {"height", frame.size.height}};
  // Leaving both keys out is how an unknown position is stored.
  if (frame.x && frame.y) {
    value["x"] = *frame.x;
    value["y"] = *frame.y;
  }
  try {
    defaults_->setJson(key(name), value);
  } catch (const UserDefaultsError&) {
    // An unwritable settings file costs the remembered frame, nothing else.
  }
}

}  // namespace quillmere::platform
