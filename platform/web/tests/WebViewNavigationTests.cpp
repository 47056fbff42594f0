/*
 * Checks that a navigation policy can treat the same URL differently as a page and as a frame. Two
 * servers give two origins, one allowed only in the main frame and the other only in subframes.
 * The test first loads a page that embeds the other origin, then tries to open that frame's URL as
 * the page itself.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/web/WebView.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::runOnMain;
using testing::spinUntil;

// WebKit's navigation actions do not say which frame they load into; the view
// asks its policy for both and settles it when the response names the frame.
TEST(WebViewNavigation, APolicyForFramesAndAPolicyForThePageAreEachHeld) {
  testing::initGtkOnce();
  testing::TestPageServer page;
  testing::TestPageServer framed;
  framed.page("/frame.html", "<!doctype html><title>frame</title><script>parent.postMessage('framed', '*')</script>");
  page.page("/", "<!doctype html><title>main</title><script>window.report = null;"
                 "addEventListener('message', e => { window.report = e.data; });</script>"
                 "<iframe src='" + framed.url("/frame.html") + "'></iframe>");

  std::vector<NavigationAction> asked;
  auto window = GTK_WINDOW(gtk_window_new());
  auto view = WebView::create();
  view->setNavigationPolicy([&](const NavigationAction& action) {
    asked.push_back(action);
    const bool pageOrigin = action.url.rfind(page.url("/"), 0) == 0;
    const bool frameOrigin = action.url.rfind(framed.url("/"), 0) == 0;
    // Each origin passes for one target only: the framed URL gets allow as a subframe and cancel
    // as the main frame. A view that merged the two answers would fail one half of the test.
    const bool allowed = (action.target == NavigationAction::Target::mainFrame && pageOrigin) ||
                         (action.target == NavigationAction::Target::subframe && frameOrigin);
    return NavigationVerdict{allowed ? NavigationDecision::allow : NavigationDecision::cancel, {}};
  });
  gtk_window_set_child(window, view->widget());
  gtk_window_present(window);

  std::optional<bool> loaded;
  view->setLoadFinished([&](bool ok) { loaded = ok; });
  view->load(page.url("/"));
  ASSERT_TRUE(spinUntil([&] { return loaded.has_value(); }));
  EXPECT_TRUE(*loaded);
  // Polled because the frame's message is delivered separately from the main load's end; report is
  // null until then.
  EXPECT_TRUE(spinUntil([&] {
    auto report = runOnMain<nlohmann::json>([&] { return view->callFunction("return window.report;", {}); });
    return report.value && *report.value == "framed";
  })) << "the frame of the other origin was allowed as a frame";

  // The same URL in the main frame is refused once the response shows it.
  loaded.reset();
  view->load(framed.url("/frame.html"));
  // The result is ignored on purpose: what matters is which document remains, so the wait is
  // merely capped at 5 seconds.
  spinUntil([&] { return loaded.has_value(); }, 5s);
  testing::spinFor(300ms);
  auto title = runOnMain<nlohmann::json>([&] { return view->callFunction("return document.title;", {}); });
  ASSERT_TRUE(title.value) << title.error;
  // The framed document is titled "frame", so "main" shows that the first page is still in place.
  EXPECT_EQ(*title.value, "main");

  view.reset();
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace quillmere::platform
