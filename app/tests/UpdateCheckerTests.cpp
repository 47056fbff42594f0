#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <unistd.h>

#include "app/UpdateChecker.hpp"
#include "app/UpdateService.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/ui/Window.hpp"
#include "support/Dialogs.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

using testing::answerDialog;

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::initGtkOnce();
    folder = std::filesystem::temp_directory_path() /
             ("updates-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    defaults = std::make_shared<platform::UserDefaults>(folder);
    service.page("/updates/latest.json", R"({"version": "1.4.0"})", "application/json");
    service.page("/broken/updates/latest.json", "<html>", "text/html");
  }
  void TearDown() override {
    if (checker) checker->stop();
    checker.reset();
    window.reset();
    spinFor(50ms);
    std::filesystem::remove_all(folder);
  }
  std::shared_ptr<UpdateChecker> make(const std::string& site) {
    UpdateChecker::Setup setup;
    setup.defaults = defaults;
    setup.main = platform::MainExecutor();
    setup.runningVersion = "1.3.0";
    setup.site = site;
    setup.latest = [this, site] { return latestReleaseVersion(client, site, 5s); };
    setup.now = [this] { return now; };
    setup.openOutside = [this](const std::string& url) { opened.push_back(url); };
    return std::make_shared<UpdateChecker>(std::move(setup));
  }
  void openWindow() {
    platform::Window::Options options;
    options.title = "player";
    options.contentSize = {420, 704};
    options.minimumSize = {390, 480};
    window = platform::Window::create(nullptr, options);
    window->present();
    spinUntil([&] { return window->active(); }, 3s);
  }

  std::filesystem::path folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  // Must stay above the client, which is built from it. Members are destroyed in reverse order, so
  // the client also goes before the runtime.
  platform::Runtime runtime{2, 1};
  platform::HttpClient client{runtime.makeStrand()};
  testing::TestPageServer service;
  // Stands still unless a test moves it, which lets stored dates be compared with it however long
  // the test takes.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<UpdateChecker> checker;
  std::vector<std::string> opened;
};

TEST_F(UpdateCheck, TheServiceAnswersAVersionOrFails) {
  auto latest = testing::runOnMain<std::string>([&] { return latestReleaseVersion(client, service.url("/"), 5s); });
  EXPECT_EQ(latest.value, "1.4.0") << latest.error;
  auto broken = testing::runOnMain<std::string>([&] { return latestReleaseVersion(client, service.url("/broken/"), 5s); });
  EXPECT_FALSE(broken.value);
  auto missing = testing::runOnMain<std::string>([&] { return latestReleaseVersion(client, service.url("/gone/"), 5s); });
  EXPECT_FALSE(missing.value);
}

TEST_F(UpdateCheck, AnAutomaticCheckAnnouncesANewVersionOnceAndSchedulesTheNext) {
  openWindow();
  if (!window->active()) GTEST_SKIP() << "no focused window on this display";
  checker = make(service.url("/"));
  checker->start(window);
  // Button 0 is the download button and button 1 is Later.
  ASSERT_TRUE(spinUntil([&] { return answerDialog("Quillmere 1.4.0 is available", 0); }));
  ASSERT_EQ(opened, std::vector<std::string>{service.url("/downloads/Quillmere-1.4.0-Linux.tar.gz")});
  EXPECT_EQ(defaults->stringValue(UpdateChecker::notifiedKey), "1.4.0");
  auto next = defaults->dateValue(UpdateChecker::nextCheckKey);
  ASSERT_TRUE(next);
  // A successful check schedules the next one 24 hours on: 24 * 3600 = 86400 seconds.
  EXPECT_NEAR(std::chrono::duration<double>(*next - now).count(), 86400, 1);

  // A day later the same version stays silent; a manual check shows it again.
  now += 25h;
  // Counted before the check so that the wait below can tell the new request from the first one.
  const auto requests = service.requests().size();
  checker->check(false);
  // Both conditions are needed: the request reaches the server before its answer is handled, and
  // checking() alone could be false before the check has begun.
  ASSERT_TRUE(spinUntil([&] { return service.requests().size() > requests && !checker->checking(); }));
  // Gives a dialog that should not exist time to appear; without it the next expectation could
  // pass too early.
  spinFor(200ms);
  EXPECT_FALSE(answerDialog("Quillmere 1.4.0 is available", 1));
  checker->check(true);
  EXPECT_TRUE(spinUntil([&] { return answerDialog("Quillmere 1.4.0 is available", 1); }));
  EXPECT_EQ(opened.size(), 1u) << "Later opens nothing";
}

TEST_F(UpdateCheck, AStoppedCheckAsksNothingAndACheckOutlivesAnOwnerThatLetsGo) {
  openWindow();
  checker = make(service.url("/"));
  checker->start(window);  // the check itself begins on the next turn of the main loop
  checker->stop();
  spinFor(300ms);
  EXPECT_TRUE(service.requests().empty()) << "a check stopped before it began asks nothing";

  checker->check(true);
  checker.reset();
  EXPECT_TRUE(spinUntil([&] { return service.requests().size() == 1u; }));
  spinFor(200ms);  // the answer reaches a check whose owner is gone
}

TEST_F(UpdateCheck, AnAutomaticNoticeWaitsUntilThePlayerWindowIsActive) {
  openWindow();
  if (!window->active()) GTEST_SKIP() << "no focused window on this display";
  GtkWindow* other = GTK_WINDOW(gtk_window_new());
  gtk_window_present(other);
  if (!spinUntil([&] { return !window->active(); }, 3s)) {
    gtk_window_destroy(other);
    GTEST_SKIP() << "focus does not move between windows on this display";
  }
  checker = make(service.url("/"));
  checker->start(window);
  // The check is finished and its notice is held, so a missing dialog below is due to focus and
  // not to a slow answer.
  ASSERT_TRUE(spinUntil([&] { return checker->pending().has_value() && !checker->checking(); }));
  testing::spinFor(200ms);
  EXPECT_FALSE(answerDialog("Quillmere 1.4.0 is available", 1)) << "waits while another window has focus";
  gtk_window_destroy(other);
  window->present();
  if (!spinUntil([&] { return window->active(); }, 3s)) {
    // Even when the display never returns focus, the notice must not have been lost; this is
    // checked before skipping.
    EXPECT_TRUE(checker->pending().has_value()) << "still waiting";
    GTEST_SKIP() << "focus does not come back to the window on this display";
  }
  EXPECT_TRUE(spinUntil([&] { return answerDialog("Quillmere 1.4.0 is available", 1); }));
}

TEST_F(UpdateCheck, AManualCheckReportsAnUnreachableServiceAndRetriesInAnHour) {
  openWindow();
  if (!window->active()) GTEST_SKIP() << "no focused window on this display";
  // Relies on nothing listening on local port 9, so the request fails.
  checker = make("http://127.0.0.1:9/");
  // Automatic checks are held back by a date two hours ahead; a manual one is not.
  defaults->setDate(UpdateChecker::nextCheckKey, now + 2h);
  checker->start(window);
  spinFor(200ms);
  EXPECT_FALSE(checker->checking());
  checker->check(true);
  ASSERT_TRUE(spinUntil([&] { return answerDialog("Update check unavailable", 0); }));
  auto next = defaults->dateValue(UpdateChecker::nextCheckKey);
  ASSERT_TRUE(next);
  // After a failure the next check is one hour away. The date stored earlier was two hours ahead,
  // 7200 seconds, so 3600 also proves that it was replaced.
  EXPECT_NEAR(std::chrono::duration<double>(*next - now).count(), 3600, 1);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace quillmere::app
