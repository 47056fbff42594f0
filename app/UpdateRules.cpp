/*
 * Decides when an automatic check is due, what a version answer means, which notice waits
 * afterwards and how it reads in a dialog. The functions hold no state: the checker passes in its
 * settings, the clock and the pending notice, and stores what comes back.
 */
#include "app/UpdateRules.hpp"

#include "app/QuillmereRelease.hpp"

namespace quillmere::app {

bool UpdateRules::automaticCheckDue(bool automatic, std::optional<Clock::time_point> nextCheck, Clock::time_point now) {
  if (!automatic) return false;
  if (!nextCheck) return true;
  const auto ahead = *nextCheck - now;
  // A normal success stores exactly 24 hours, which still holds checks back. A date 30 hours
  // ahead, as after the clock was set back, would otherwise block them for too long.
  return ahead < Clock::duration::zero() || ahead > std::chrono::hours(24);
}

UpdateNotice UpdateRules::noticeFor(const std::string& runningVersion, const std::string& latestVersion) {
  // isNewer() is false when either version cannot be read, so that case gives a "current" notice
  // as well.
  if (QuillmereRelease::isNewer(latestVersion, runningVersion)) return {UpdateNotice::Kind::update, latestVersion};
  return {UpdateNotice::Kind::current, {}};
}

std::optional<PendingNotice> UpdateRules::afterCheck(std::optional<PendingNotice> pending, bool manual,
                                                     std::optional<UpdateNotice> notice, bool automatic,
                                                     const std::optional<std::string>& lastNotified) {
  if (manual) {
    // A manual check replaces whatever was pending, and a missing notice becomes the "unavailable"
    // message so the user still gets an answer.
    return PendingNotice{notice.value_or(UpdateNotice{UpdateNotice::Kind::unavailable, updateUnavailableMessage}),
                         false};
  }
  if (!notice || notice->kind != UpdateNotice::Kind::update || !automatic) return pending;
  if (lastNotified && *lastNotified == notice->text) return pending;
  // An unseen answer to the user's own request outranks an automatic notice.
  if (pending && !pending->automatic) return pending;
  return PendingNotice{*notice, true};
}

platform::AlertSpec UpdateRules::alertFor(const UpdateNotice& notice, const std::string& runningVersion,
                                          const std::string& siteHost) {
  platform::AlertSpec spec;
  switch (notice.kind) {
    case UpdateNotice::Kind::update:
      spec.message = "Quillmere " + notice.text + " is available";
      spec.informative = "You\u2019re using version " + runningVersion + ". Download the new Linux archive from " +
                         siteHost + ".";
      // The order matters: the checker opens the download for button 0, and escapeButton 1 makes
      // Escape mean "Later".
      spec.buttons = {"Download Update", "Later"};
      spec.escapeButton = 1;
      break;
    case UpdateNotice::Kind::current:
      spec.message = "Quillmere is up to date";
      spec.informative = "You\u2019re using version " + runningVersion + ".";
      spec.buttons = {"OK"};
      break;
    case UpdateNotice::Kind::unavailable:
      spec.message = "Update check unavailable";
      spec.informative = notice.text;
      spec.buttons = {"OK"};
      break;
  }
  return spec;
}

}  // namespace quillmere::app
