#pragma once

#include "corvane/model/CastAppID.hpp"
#include "corvane/wire/CastNamespace.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One application running on a receiver, as the receiver reports it. Its identity
// is `sessionId`; equality takes every field, so a changed status text makes a
// different value of the same application.
struct CastApplication {
  struct Namespace {
    std::string name;

    friend bool operator==(const Namespace&, const Namespace&) = default;
    std::size_t hashValue() const { return std::hash<std::string>{}(name); }
    JSONValue toJSON() const;
    static Namespace fromJSON(const JSONValue& json);
  };

  CastAppID appId{""};
  std::optional<std::string> displayName;
  std::string sessionId;
  // The endpoint id a sender opens a virtual connection to.
  std::string transportId;
  std::optional<std::string> statusText;
  std::optional<std::vector<Namespace>> namespaces;
  std::optional<bool> isIdleScreen;
  std::optional<bool> launchedFromCloud;
  std::optional<std::string> iconUrl;
  std::optional<std::string> universalAppId;

  const std::string& id() const { return sessionId; }
  bool supports(const CastNamespace& space) const;

  friend bool operator==(const CastApplication&, const CastApplication&) = default;
  std::size_t hashValue() const {
    return hashFields(appId, displayName, sessionId, transportId, statusText, namespaces, isIdleScreen,
                      launchedFromCloud, iconUrl, universalAppId);
  }

  JSONValue toJSON() const;
  static CastApplication fromJSON(const JSONValue& json);
};

}  // namespace corvane
