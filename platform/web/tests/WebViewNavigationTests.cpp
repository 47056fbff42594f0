#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebView.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::runOnMain;
using testing::spinFor;
using testing::spinUntil;

// Shows the view as the window's only child and loads `url`; whether it loaded.
bool showAndLoad(GtkWindow* window, WebView& view, const std::string& url) {
  gtk_window_set_child(window, view.widget());
  gtk_window_present(window);
  std::optional<bool> loaded;
  view.setLoadFinished([&](bool ok) { loaded = ok; });
  view.load(url);
  const bool finished = spinUntil([&] { return loaded.has_value(); });
  view.setLoadFinished({});
  return finished && *loaded;
}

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
    const bool allowed = (action.target == NavigationAction::Target::mainFrame && pageOrigin) ||
                         (action.target == NavigationAction::Target::subframe && frameOrigin);
    return NavigationVerdict{allowed ? NavigationDecision::allow : NavigationDecision::cancel, {}};
  });
  ASSERT_TRUE(showAndLoad(window, *view, page.url("/")));
  EXPECT_TRUE(spinUntil([&] {
    auto report = runOnMain<nlohmann::json>([&] { return view->callFunction("return window.report;", {}); });
    return report.value && *report.value == "framed";
  })) << "the frame of the other origin was allowed as a frame";

  // The same URL in the main frame is refused once the response shows it.
  std::optional<bool> loaded;
  view->setLoadFinished([&](bool ok) { loaded = ok; });
  view->load(framed.url("/frame.html"));
  spinUntil([&] { return loaded.has_value(); }, 5s);
  testing::spinFor(300ms);
  auto title = runOnMain<nlohmann::json>([&] { return view->callFunction("return document.title;", {}); });
  ASSERT_TRUE(title.value) << title.error;
  EXPECT_EQ(*title.value, "main");

  view.reset();
  gtk_window_destroy(window);
}

// Each navigation reaches the policy with the frame that started it, as the
// web process extension's reports of each frame's document tell it.
TEST(WebViewNavigation, EachNavigationComesWithTheFrameThatStartedIt) {
  testing::initGtkOnce();
  testing::TestPageServer page;
  testing::TestPageServer framed(testing::TestPageServer::Scheme::http, "localhost");
  framed.page("/frame.html", "<!doctype html><title>frame</title><body><script>"
                             "const nested = document.createElement('iframe'); nested.src = '/nested.html';"
                             "document.body.appendChild(nested);</script>");
  framed.page("/nested.html", "<!doctype html><title>nested</title><script>top.postMessage('nested', '*')</script>");
  framed.page("/next.html", "<!doctype html><title>next</title>");
  page.page("/", "<!doctype html><title>main</title><iframe id='f' src='" + framed.url("/frame.html") + "'></iframe>"
                 "<script>addEventListener('message', () => { document.getElementById('f').src = '" +
                     framed.url("/next.html") + "'; });</script>");

  std::map<std::string, NavigationAction> asked;  // the subframe question, by path
  auto window = GTK_WINDOW(gtk_window_new());
  auto view = WebView::create();
  view->setNavigationPolicy([&](const NavigationAction& action) {
    if (action.target == NavigationAction::Target::subframe) {
      asked[action.url.substr(action.url.rfind('/'))] = action;
    }
    return NavigationVerdict{NavigationDecision::allow, {}};
  });
  ASSERT_TRUE(showAndLoad(window, *view, page.url("/")));
  ASSERT_TRUE(spinUntil([&] { return asked.count("/next.html") == 1; })) << asked.size();

  const struct {
    const char* path;
    bool byThePage;
    std::string starter;
  } cases[] = {
      {"/frame.html", true, page.url("/")},                     // the page's iframe
      {"/nested.html", false, framed.url("/frame.html")},       // made by the frame's own script
      {"/next.html", true, page.url("/")},                      // the page sets the frame's src
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(asked.count(c.path));
    EXPECT_EQ(asked[c.path].sourceIsMainFrame, c.byThePage);
    EXPECT_EQ(asked[c.path].sourceUrl, c.starter);
  }
  ASSERT_TRUE(view->frameFacts().mainDocument());
  EXPECT_EQ(view->frameFacts().mainDocument()->url, page.url("/"));
  EXPECT_GE(view->frameFacts().documents().size(), 3u);

  view.reset();
  gtk_window_destroy(window);
}

// The window's own coordinates of a point: the view is the window's only child.
void clickInWindow(const std::string& title, int x, int y) {
  const std::string command = "xdotool search --sync --name '^" + title + "$' mousemove --window %1 " +
                              std::to_string(x) + " " + std::to_string(y) + " click 1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// A file input opens the chooser when it belongs to the main frame; one in a
// frame of the page never does, whoever's the frame.
TEST(WebViewNavigation, OnlyAFileInputOfTheMainFrameOpensTheFileChooser) {
  testing::initGtkOnce();
  testing::TestPageServer page;
  testing::TestPageServer framed(testing::TestPageServer::Scheme::http, "localhost");
  const std::string input = "style='position:absolute; left:10px; top:10px; width:200px; height:40px'";
  // The frame's button opens its input's chooser by script, with the click's
  // user activation but no click on the input.
  framed.page("/frame.html", "<!doctype html><body style='margin:0'><input type='file' id='inner' " + input + ">"
                             "<button style='position:absolute; left:220px; top:10px; width:60px; height:40px' "
                             "onclick=\"document.getElementById('inner').showPicker()\">open</button>");
  page.page("/", "<!doctype html><title>files</title><body style='margin:0'>"
                 "<iframe src='" + framed.url("/frame.html") +
                 "' style='position:absolute; left:0; top:0; width:300px; height:100px; border:0'></iframe>"
                 "<input type='file' id='outer' style='position:absolute; left:10px; top:200px; width:200px; height:40px'>");

  const std::string title = "file-input-test";
  auto window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, 400, 300);
  auto view = WebView::create();
  view->setNavigationPolicy([](const NavigationAction&) { return NavigationVerdict{NavigationDecision::allow, {}}; });
  int choosers = 0;
  view->setFileChooser([&](bool, std::function<void(std::vector<std::string>)> done) {
    ++choosers;
    done({});
  });
  ASSERT_TRUE(showAndLoad(window, *view, page.url("/")));
  ASSERT_TRUE(spinUntil([&] { return view->frameFacts().documents().size() >= 2; })) << "the frame's document";

  clickInWindow(title, 100, 30);  // the frame's input
  spinFor(1500ms);
  EXPECT_EQ(choosers, 0);
  clickInWindow(title, 250, 30);  // the frame's button
  spinFor(1500ms);
  EXPECT_EQ(choosers, 0);
  clickInWindow(title, 100, 220);  // the page's input
  EXPECT_TRUE(spinUntil([&] { return choosers == 1; }, 10s));

  view.reset();
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace quillmere::platform
