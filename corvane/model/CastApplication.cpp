/*
 * Translates an application record and its namespace entries to and from JSON, and tells whether
 * an application lists a given namespace. toJSON() and fromJSON() repeat the same key names, so a
 * key changed in one must change in the other.
 */
#include "corvane/model/CastApplication.hpp"

namespace corvane {

JSONValue CastApplication::Namespace::toJSON() const { return JSONObjectBuilder().put("name", name).build(); }

CastApplication::Namespace CastApplication::Namespace::fromJSON(const JSONValue& json) {
  return {requiredField<std::string>(requireObject(json), "name")};
}

// Names are compared exactly, entry by entry. An application without a namespace list and one with
// an empty list both give false.
bool CastApplication::supports(const CastNamespace& space) const {
  if (!namespaces) return false;
  for (const auto& entry : *namespaces)
    if (entry.name == space.rawValue()) return true;
  return false;
}

JSONValue CastApplication::toJSON() const {
  return JSONObjectBuilder()
      .put("appId", appId)
      .put("displayName", displayName)
      .put("sessionId", sessionId)
      .put("transportId", transportId)
      .put("statusText", statusText)
      .put("namespaces", namespaces)
      .put("isIdleScreen", isIdleScreen)
      .put("launchedFromCloud", launchedFromCloud)
      .put("iconUrl", iconUrl)
      .put("universalAppId", universalAppId)
      .build();
}

CastApplication CastApplication::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  CastApplication application;
  // appId, sessionId and transportId must be present or the whole application fails to decode; the
  // other keys may be missing.
  application.appId = requiredField<CastAppID>(object, "appId");
  application.displayName = optionalField<std::string>(object, "displayName");
  application.sessionId = requiredField<std::string>(object, "sessionId");
  application.transportId = requiredField<std::string>(object, "transportId");
  application.statusText = optionalField<std::string>(object, "statusText");
  application.namespaces = optionalField<std::vector<Namespace>>(object, "namespaces");
  application.isIdleScreen = optionalField<bool>(object, "isIdleScreen");
  application.launchedFromCloud = optionalField<bool>(object, "launchedFromCloud");
  application.iconUrl = optionalField<std::string>(object, "iconUrl");
  application.universalAppId = optionalField<std::string>(object, "universalAppId");
  return application;
}

}  // namespace corvane
