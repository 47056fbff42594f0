/*
 * Drives real WebKit views against two local page servers to establish which page, frame and
 * window can reach a view's bridges. A test builds a BridgedView, loads a page and calls
 * window.bridgeCall inside it; the handlers record what reached native code in a Received. Most
 * checks therefore have two sides: what the page was told, and whether a handler ran at all. A
 * refusal counts only if the Received vectors stay empty as well.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/web/WebView.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::initGtkOnce;
using testing::pageBridgeFunction;
using testing::runOnMain;
using testing::spinUntil;

// Bridge handlers hold a reference to this, so it must be declared before the BridgedView that
// fills it and outlive that view.
struct Received {
  std::vector<nlohmann::json> plain;
  std::vector<nlohmann::json> withReply;
};

// A view in a window of its own, with one bridge of each kind.
struct BridgedView {
  // Both bridges must be added before installRelay, which covers just those present when it is
  // called, and the relay must be in place before the first load.
  explicit BridgedView(const std::string& allowed, Received& received, WebView::SenderCheck check = nullptr) {
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 400, 300);
    view = WebView::create();
    view->setAllowedUrl(allowed);
    view->addBridge("plain", check, [&received](const nlohmann::json& body) { received.plain.push_back(body); });
    view->addBridgeWithReply("answering", check, [&received](const nlohmann::json& body, BridgeReply reply) {
      received.withReply.push_back(body);
      // The is_object test comes first because value() throws on JSON that is not an object, and a
      // bridge body may be a plain string.
      if (body.is_object() && body.value("action", "") == "fail") {
        reply.error("Choose a folder first.");
      } else {
        reply.value({{"echo", body}});
      }
    });
    view->installRelay(false);
    gtk_window_set_child(window, view->widget());
    gtk_window_present(window);
  }
  // Callbacks hold the view weakly, so dropping this reference destroys it while its window still
  // exists.
  ~BridgedView() {
    view.reset();
    gtk_window_destroy(window);
  }
  // True means the load ended, not that it succeeded, because the callback ignores its argument.
  // That callback writes to a local, so it is removed again before returning.
  bool load(const std::string& url) {
    bool finished = false;
    view->setLoadFinished([&](bool) { finished = true; });
    view->load(url);
    bool ok = spinUntil([&] { return finished; });
    view->setLoadFinished(nullptr);
    return ok;
  }
  // The body travels as JSON text in a named argument and is parsed in the page, so no value is
  // ever spliced into the script. A rejected bridgeCall makes the function throw, which ends up in
  // the outcome's error.
  testing::Outcome<nlohmann::json> call(const std::string& name, const nlohmann::json& body) {
    return runOnMain<nlohmann::json>([&]() {
      return view->callFunction("return await window.bridgeCall(name, JSON.parse(body));",
                                JavaScriptArguments().set("name", name).set("body", body.dump()));
    });
  }
  GtkWindow* window;
  std::shared_ptr<WebView> view;
};

class WebViewBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    initGtkOnce();
    // The frame gathers three results in a fixed order: whether it sees window.webkit, how its own
    // request ended, and whether it could dispatch an event into its parent. Posting from finally
    // sends the report whether the request was answered or refused.
    other.page("/frame.html", std::string("<!doctype html>") + pageBridgeFunction + R"(<script>
      const report = [];
      try { report.push(typeof window.webkit); } catch (e) { report.push('error'); }
      window.bridgeCall('answering', {action: 'fromFrame'}).then(() => report.push('own:answered'), e => report.push('own:' + e.message))
        .finally(() => {
          try {
            parent.dispatchEvent(new CustomEvent('quillmere-bridge-request',
                {detail: JSON.stringify({id: 'x', name: 'plain', body: 'fromFrameParent'}), cancelable: true}));
            report.push('parent:dispatched');
          } catch (e) { report.push('parent:blocked'); }
          parent.postMessage(JSON.stringify(report), '*');
        });
    </script>)");
    // The message listener is set up ahead of the iframe element, so the frame's report cannot
    // arrive before someone listens. Until then frameReport stays null, which the test uses to
    // tell that it must keep waiting.
    server.page("/", std::string("<!doctype html><html><body>") + pageBridgeFunction +
                         "<script>window.frameReport = null; window.addEventListener('message', e => { "
                         "window.frameReport = e.data; });</script><iframe src='" +
                         other.url("/frame.html") + "'></iframe></body></html>");
    server.page("/other.html", std::string("<!doctype html>") + pageBridgeFunction);
  }
  testing::TestPageServer server;
  testing::TestPageServer other;
  Received received;
};

TEST_F(WebViewBridge, TopFrameOfTheAllowedPageGetsValuesErrorsAndNullFromHandlersWithoutReply) {
  BridgedView bridged(server.url("/"), received);
  ASSERT_TRUE(bridged.load(server.url("/")));

  // The title mixes a closing script tag, a quote and template characters, which would break a
  // script built by pasting text together.
  auto echoed = bridged.call("answering", {{"action", "load"}, {"title", "</script>\"${x}`"}});
  ASSERT_TRUE(echoed.value) << echoed.error;
  EXPECT_EQ((*echoed.value)["echo"]["title"], "</script>\"${x}`");

  auto failed = bridged.call("answering", {{"action", "fail"}});
  EXPECT_FALSE(failed.value);
  EXPECT_NE(failed.error.find("Choose a folder first."), std::string::npos) << failed.error;

  // A handler without a reply still settles the page's promise, with null, so a page can await
  // both kinds of bridge alike.
  auto plain = bridged.call("plain", "toggleMiniMode");
  ASSERT_TRUE(plain.value) << plain.error;
  EXPECT_TRUE(plain.value->is_null());
  ASSERT_EQ(received.plain.size(), 1u);
  EXPECT_EQ(received.plain[0], "toggleMiniMode");

  // A name with no bridge is rejected in the page instead of leaving the promise pending.
  auto unknown = bridged.call("notRegistered", "x");
  EXPECT_NE(unknown.error.find("refused"), std::string::npos) << unknown.error;
}

TEST_F(WebViewBridge, AnIframeOfAnotherOriginReachesNoBridge) {
  BridgedView bridged(server.url("/"), received);
  ASSERT_TRUE(bridged.load(server.url("/")));
  std::string report;
  // The frame reports some time after the main load ends, so the top page is asked repeatedly; the
  // null it returns before then is skipped by is_string.
  ASSERT_TRUE(spinUntil([&] {
    auto value = runOnMain<nlohmann::json>([&] {
      return bridged.view->callFunction("return window.frameReport;", {});
    });
    if (value.value && value.value->is_string()) report = value.value->get<std::string>();
    return !report.empty();
  }));
  // The frame sees no handler object, its own request is refused, and it cannot
  // dispatch into the top page.
  EXPECT_EQ(report, R"(["undefined","own:refused","parent:blocked"])");
  // Absence can only be shown by waiting: this gives a late message time to arrive before the
  // vectors are checked.
  testing::spinFor(200ms);
  EXPECT_TRUE(received.plain.empty());
  EXPECT_TRUE(received.withReply.empty());
}

TEST_F(WebViewBridge, APageOnAnotherPathOfTheSameOriginReachesNoBridge) {
  BridgedView bridged(server.url("/"), received);
  // The origin matches the allowed URL and only the path differs, so a comparison of origins alone
  // would let this page through.
  ASSERT_TRUE(bridged.load(server.url("/other.html")));
  auto refused = bridged.call("answering", {{"action", "load"}});
  EXPECT_NE(refused.error.find("refused"), std::string::npos) << refused.error;
  auto plain = bridged.call("plain", "close");
  EXPECT_NE(plain.error.find("refused"), std::string::npos) << plain.error;
  // A query string makes another URL too.
  ASSERT_TRUE(bridged.load(server.url("/?x=1")));
  EXPECT_NE(bridged.call("plain", "close").error.find("refused"), std::string::npos);
  testing::spinFor(200ms);
  EXPECT_TRUE(received.plain.empty());
  EXPECT_TRUE(received.withReply.empty());
}

TEST_F(WebViewBridge, TheSenderCheckRefusesAViewOutsideTheExpectedWindow) {
  GtkWindow* expected = GTK_WINDOW(gtk_window_new());
  // Compares the toplevel that holds the sender's widget with the expected window. The stranger
  // sits in a window of its own, so this gives false.
  auto inExpectedWindow = [expected](const WebView& sender) {
    return gtk_widget_get_root(sender.widget()) == GTK_ROOT(expected);
  };
  Received other;
  // The loaded page is exactly the allowed one, so the URL check passes and the sender check is
  // what refuses.
  BridgedView stranger(server.url("/"), other, inExpectedWindow);
  ASSERT_TRUE(stranger.load(server.url("/")));
  stranger.call("plain", "close");
  auto refused = runOnMain<nlohmann::json>([&] {
    // Never answered: a race against a short timer shows the silence.
    return stranger.view->callFunction(
        "return await Promise.race([window.bridgeCall('answering', {action: 'load'}), "
        "new Promise(r => setTimeout(() => r('silent'), 300))]);",
        {});
  });
  ASSERT_TRUE(refused.value) << refused.error;
  // An answer would have given an object with "echo" and a refusal text would have left no value,
  // so "silent" means that neither came.
  EXPECT_EQ(*refused.value, "silent");
  EXPECT_TRUE(other.plain.empty());
  EXPECT_TRUE(other.withReply.empty());
  gtk_window_destroy(expected);
}

}  // namespace
}  // namespace quillmere::platform
