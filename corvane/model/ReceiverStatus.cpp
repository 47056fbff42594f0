/*
 * Looks up applications in a receiver's status and converts the status to and from JSON. Both
 * lookups scan the list from the front and return a copy, so changing the result leaves the status
 * alone. No list and no match give the same empty result.
 */
#include "corvane/model/ReceiverStatus.hpp"

namespace corvane {

std::optional<CastApplication> ReceiverStatus::foregroundApplication() const {
  if (!applications) return std::nullopt;
  // Only an isIdleScreen equal to true skips an application, and list order decides between
  // several that remain.
  for (const auto& app : *applications)
    if (app.isIdleScreen != true) return app;
  return std::nullopt;
}

std::optional<CastApplication> ReceiverStatus::application(const CastAppID& appId) const {
  if (!applications) return std::nullopt;
  for (const auto& app : *applications)
    if (app.appId == appId) return app;
  return std::nullopt;
}

JSONValue ReceiverStatus::toJSON() const {
  return JSONObjectBuilder()
      .put("applications", applications)
      .put("volume", volume)
      .put("isActiveInput", isActiveInput)
      .put("isStandBy", isStandBy)
      .build();
}

ReceiverStatus ReceiverStatus::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  ReceiverStatus status;
  status.applications = optionalField<std::vector<CastApplication>>(object, "applications");
  status.volume = optionalField<CastVolume>(object, "volume");
  status.isActiveInput = optionalField<bool>(object, "isActiveInput");
  status.isStandBy = optionalField<bool>(object, "isStandBy");
  return status;
}

}  // namespace corvane
