/*
 * Converts a volume record to and from JSON under matching key names.
 */
#include "corvane/model/CastVolume.hpp"

namespace corvane {

JSONValue CastVolume::toJSON() const {
  return JSONObjectBuilder()
      .put("level", level)
      .put("muted", muted)
      .put("controlType", controlType)
      .put("stepInterval", stepInterval)
      .build();
}

// No key is required: an empty object reads as a volume with all four fields absent, equal to a
// default-constructed CastVolume.
CastVolume CastVolume::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  CastVolume volume;
  volume.level = optionalField<double>(object, "level");
  volume.muted = optionalField<bool>(object, "muted");
  volume.controlType = optionalField<ControlType>(object, "controlType");
  volume.stepInterval = optionalField<double>(object, "stepInterval");
  return volume;
}

}  // namespace corvane
