#include "app/UpdateChecker.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "app/QuillmereRelease.hpp"
#include "platform/net/Url.hpp"
#include "platform/ui/Window.hpp"

namespace quillmere::app {

UpdateChecker::UpdateChecker(Setup setup) : setup_(std::move(setup)) {}

bool UpdateChecker::automatic() const { return setup_.defaults->boolValue(automaticKey).value_or(true); }

void UpdateChecker::store(const std::function<void()>& write) {
  try {
    write();
  } catch (const platform::UserDefaultsError&) {
    // A settings file we cannot write costs the remembered schedule only.
  }
}

void UpdateChecker::setAutomatic(bool on) {
  store([&] { setup_.defaults->setBool(automaticKey, on); });
  if (on) {
    // Switching on does not force a request: the stored date can still hold this check back.
    check(false);
  } else if (pending_ && pending_->automatic) {
    pending_.reset();
  }
}

void UpdateChecker::start(std::shared_ptr<platform::Window> window) {
  window_ = window;
  // The callbacks hold weak references so that the window and timer do not keep the checker alive.
  std::weak_ptr<UpdateChecker> weak = weak_from_this();
  auto ready = [weak] {
    if (auto self = weak.lock()) self->windowReady();
  };
  window->setActiveChanged([ready](bool active) {
    if (active) ready();
  });
  window->setSheetEnded(ready);
  timer_ = std::make_unique<asio::steady_timer>(setup_.main);
  armTimer();
  check(false);
}

void UpdateChecker::armTimer() {
  if (!timer_) return;
  timer_->expires_after(setup_.timing.timerInterval);
  std::weak_ptr<UpdateChecker> weak = weak_from_this();
  timer_->async_wait([weak](std::error_code error) {
    auto self = weak.lock();
    // Cancelling reports an error, but a wait that had already expired may still arrive without
    // one, so the missing timer is tested as well.
    if (error || !self || !self->timer_) return;
    self->windowReady();
    self->armTimer();
  });
}

void UpdateChecker::stop() {
  if (timer_) timer_->cancel();
  timer_.reset();
  if (auto window = window_.lock()) {
    window->setActiveChanged(nullptr);
    window->setSheetEnded(nullptr);
  }
  if (cancelled_) *cancelled_ = true;
}

void UpdateChecker::windowReady() {
  presentNotice();
  check(false);
}

void UpdateChecker::check(bool manually) {
  if (manually) {
    auto window = window_.lock();
    if (!window || window->closed()) return;
    if (pending_ && pending_->automatic) pending_.reset();
    manual_ = true;
    window->present();
  } else {
    if (!UpdateRules::automaticCheckDue(automatic(), setup_.defaults->dateValue(nextCheckKey), setup_.now())) return;
  }
  if (checking_) return;
  checking_ = true;
  cancelled_ = std::make_shared<bool>(false);
  asio::co_spawn(setup_.main, runCheck(shared_from_this(), cancelled_), asio::detached);
}

asio::awaitable<void> UpdateChecker::runCheck([[maybe_unused]] std::shared_ptr<UpdateChecker> self,
                                              std::shared_ptr<bool> cancelled) {
  std::optional<UpdateNotice> notice;
  // A check stopped before it began asks nothing of what its owner may already have let go.
  if (!*cancelled) {
    try {
      const std::string latest = co_await setup_.latest();
      notice = UpdateRules::noticeFor(setup_.runningVersion, latest);
    } catch (const std::exception&) {
      notice.reset();
    }
  }
  if (*cancelled) {
    // stop() ended this check: it writes and shows nothing.
    checking_ = false;
    manual_ = false;
    co_return;
  }
  const bool succeeded = notice.has_value();
  const auto next = setup_.now() + (succeeded ? setup_.timing.afterSuccess : setup_.timing.afterFailure);
  store([&] { setup_.defaults->setDate(nextCheckKey, next); });
  pending_ = UpdateRules::afterCheck(pending_, manual_, notice, automatic(), setup_.defaults->stringValue(notifiedKey));
  presentNotice();
  checking_ = false;
  manual_ = false;
}

void UpdateChecker::presentNotice() {
  auto window = window_.lock();
  if (!pending_ || !window || window->closed()) return;
  // Returning here leaves pending_ set, so the next windowReady() tries again.
  if (!window->visible() || window->hasSheet()) return;
  // An automatic notice waits for the user to be at the window. A manual one
  // answers a request the user just made from our own menu; desktops may
  // refuse to hand focus back (focus-stealing prevention, no window manager),
  // and the answer must not wait for that.
  if (pending_->automatic && !window->active()) return;
  // Taken out of pending_ before the alert opens, so a later windowReady() cannot show the same
  // notice twice.
  PendingNotice shown = *std::exchange(pending_, std::nullopt);
  if (shown.notice.kind == UpdateNotice::Kind::update) {
    // Recorded when shown, whichever button is pressed, so "Later" also stops automatic repeats of
    // this version.
    store([&] { setup_.defaults->setString(notifiedKey, shown.notice.text); });
  }
  std::string host;
  if (auto site = platform::Url::parse(setup_.site)) host = site->host();
  auto spec = UpdateRules::alertFor(shown.notice, setup_.runningVersion, host);
  std::weak_ptr<UpdateChecker> weak = weak_from_this();
  platform::showAlert(window, spec, [weak, shown](int button) {
    auto self = weak.lock();
    if (!self || button != 0 || shown.notice.kind != UpdateNotice::Kind::update) return;
    if (self->setup_.openOutside) self->setup_.openOutside(QuillmereRelease::downloadURL(self->setup_.site, shown.notice.text));
  });
}

}  // namespace quillmere::app
