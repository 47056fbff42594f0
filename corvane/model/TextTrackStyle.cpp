/*
 * Converts text track styles to and from JSON, with the same eleven keys in both directions.
 * Fields that are not set are not written, so a default style becomes {}. Reading throws on the
 * first field that does not fit, and no partial style comes out.
 */
#include "corvane/model/TextTrackStyle.hpp"

namespace corvane {

JSONValue TextTrackStyle::toJSON() const {
  return JSONObjectBuilder()
      .put("foregroundColor", foregroundColor)
      .put("backgroundColor", backgroundColor)
      .put("edgeType", edgeType)
      .put("edgeColor", edgeColor)
      .put("windowType", windowType)
      .put("windowColor", windowColor)
      .put("windowRoundedCornerRadius", windowRoundedCornerRadius)
      .put("fontScale", fontScale)
      .put("fontFamily", fontFamily)
      .put("fontGenericFamily", fontGenericFamily)
      .put("fontStyle", fontStyle)
      .build();
}

TextTrackStyle TextTrackStyle::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  TextTrackStyle style;
  // Colours are taken as any string; their format is not checked here.
  style.foregroundColor = optionalField<std::string>(object, "foregroundColor");
  style.backgroundColor = optionalField<std::string>(object, "backgroundColor");
  // The enumeration is closed, so "drop_shadow" throws where "DROP_SHADOW" is accepted.
  style.edgeType = optionalField<EdgeType>(object, "edgeType");
  style.edgeColor = optionalField<std::string>(object, "edgeColor");
  style.windowType = optionalField<WindowType>(object, "windowType");
  style.windowColor = optionalField<std::string>(object, "windowColor");
  style.windowRoundedCornerRadius = optionalField<std::int64_t>(object, "windowRoundedCornerRadius");
  // A whole number such as 1 is accepted here, while the radius above refuses a fraction such as
  // 4.5.
  style.fontScale = optionalField<double>(object, "fontScale");
  style.fontFamily = optionalField<std::string>(object, "fontFamily");
  style.fontGenericFamily = optionalField<FontGenericFamily>(object, "fontGenericFamily");
  style.fontStyle = optionalField<FontStyle>(object, "fontStyle");
  return style;
}

}  // namespace corvane
