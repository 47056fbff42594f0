#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/ui/Alert.hpp"

namespace quillmere::app {

struct UpdateTiming {
  std::chrono::seconds timerInterval{900};
  std::chrono::seconds afterSuccess{86400};
  std::chrono::seconds afterFailure{3600};
  std::chrono::seconds requestTimeout{15};
};

struct UpdateNotice {
  enum class Kind { update, unavailable, current };
  Kind kind = Kind::current;
  // The new version for `update`, the message for `unavailable`.
  std::string text;
  friend bool operator==(const UpdateNotice&, const UpdateNotice&) = default;
};

struct PendingNotice {
  UpdateNotice notice;
  bool automatic = false;
  friend bool operator==(const PendingNotice&, const PendingNotice&) = default;
};

inline constexpr const char* updateUnavailableMessage =
    "Couldn\u2019t reach the Quillmere update service. Try again in a moment.";

// The pure rules of the update checker: when an automatic check may run, when
// the next may, and which notice a finished check leaves waiting.
struct UpdateRules {
  using Clock = std::chrono::system_clock;

  // A stored date between now and a day ahead holds automatic checks back; one
  // in the past or more than a day ahead lets them run.
  static bool automaticCheckDue(bool automatic, std::optional<Clock::time_point> nextCheck, Clock::time_point now);
  static UpdateNotice noticeFor(const std::string& runningVersion, const std::string& latestVersion);
  // What is pending after a check: `notice` is the check's notice (nothing for
  // an automatic failure's), `lastNotified` the last announced version.
  static std::optional<PendingNotice> afterCheck(std::optional<PendingNotice> pending, bool manual,
                                                 std::optional<UpdateNotice> notice, bool automatic,
                                                 const std::optional<std::string>& lastNotified);
  static platform::AlertSpec alertFor(const UpdateNotice& notice, const std::string& runningVersion,
                                      const std::string& siteHost);
};

}  // namespace quillmere::app
