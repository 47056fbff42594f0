#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/UpdateRules.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::platform {
class Window;
}

namespace quillmere::app {

// Asks the update service for the latest release about once a day (once an
// hour after a failure) and tells the user in a dialog on the player window:
// each new version once for automatic checks, every result for a check the
// user asked for. It downloads nothing; "Download Update" opens the browser.
//
// Threads: main thread only (`main` is the main executor).
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
 public:
  // The latest release's version; throws on any failure.
  using ReleaseSource = std::function<asio::awaitable<std::string>()>;

  static constexpr const char* automaticKey = "quillmere-automatic-update-checks";
  static constexpr const char* nextCheckKey = "quillmere-next-update-check";
  static constexpr const char* notifiedKey = "quillmere-last-update-notice";

  struct Setup {
    std::shared_ptr<platform::UserDefaults> defaults;
    asio::any_io_executor main;
    ReleaseSource latest;
    std::string runningVersion;
    std::string site;
    UpdateTiming timing;
    std::function<UpdateRules::Clock::time_point()> now = [] { return UpdateRules::Clock::now(); };
    std::function<void(const std::string& url)> openOutside;
  };

  explicit UpdateChecker(Setup setup);

  void start(std::shared_ptr<platform::Window> window);
  void stop();
  void check(bool manually);
  bool automatic() const;
  void setAutomatic(bool on);

  const std::optional<PendingNotice>& pending() const { return pending_; }
  bool checking() const { return checking_; }

 private:
  // `self` keeps the checker alive until the check ends, even when its owner lets go first.
  asio::awaitable<void> runCheck(std::shared_ptr<UpdateChecker> self, std::shared_ptr<bool> cancelled);
  void windowReady();
  void presentNotice();
  void armTimer();
  void store(const std::function<void()>& write);

  Setup setup_;
  std::weak_ptr<platform::Window> window_;
  std::unique_ptr<asio::steady_timer> timer_;
  bool checking_ = false;
  std::shared_ptr<bool> cancelled_;
  bool manual_ = false;
  std::optional<PendingNotice> pending_;
};

}  // namespace quillmere::app
