#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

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
  explicit BridgedView(const std::string& allowed, Received& received, WebView::SenderCheck check = nullptr) {
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 400, 300);
    view = WebView::create();
    view->setAllowedUrl(allowed);
    view->addBridge("plain", check, [&received](const nlohmann::json& body) { received.plain.push_back(body); });
    view->addBridgeWithReply("answering", check, [&received](const nlohmann::json& body, BridgeReply reply) {
      received.withReply.push_back(body);
      if (body.is_object() && body.value("action", "") == "fail") {
        reply.error("Choose a folder first.");
      } else {
        reply.value({{"echo", body}});
      }
    }, "Invalid answering request.");
    view->installRelay(false);
    gtk_window_set_child(window, view->widget());
    gtk_window_present(window);
  }
  ~BridgedView() {
    view.reset();
    gtk_window_destroy(window);
  }
  bool load(const std::string& url) {
    bool finished = false;
    view->setLoadFinished([&](bool) { finished = true; });
    view->load(url);
    bool ok = spinUntil([&] { return finished; });
    view->setLoadFinished(nullptr);
    return ok;
  }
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

TEST_F(WebViewBridge, TheSenderCheckRefusesAViewOutsideTheExpectedWindowWithTheBridgesSentence) {
  GtkWindow* expected = GTK_WINDOW(gtk_window_new());
  auto inExpectedWindow = [expected](const WebView& sender) {
    return gtk_widget_get_root(sender.widget()) == GTK_ROOT(expected);
  };
  Received other;
  BridgedView stranger(server.url("/"), other, inExpectedWindow);
  ASSERT_TRUE(stranger.load(server.url("/")));
  stranger.call("plain", "close");
  auto refused = stranger.call("answering", {{"action", "load"}});
  EXPECT_FALSE(refused.value);
  EXPECT_NE(refused.error.find("Invalid answering request."), std::string::npos) << refused.error;
  EXPECT_TRUE(other.plain.empty());
  EXPECT_TRUE(other.withReply.empty());
  gtk_window_destroy(expected);
}

TEST_F(WebViewBridge, ABodyWithoutJsonFormIsRefusedWithTheBridgesSentence) {
  BridgedView bridged(server.url("/"), received);
  ASSERT_TRUE(bridged.load(server.url("/")));
  // Only code in the bridge world can post such a value (the relay forwards
  // parsed JSON), so the test posts it there itself.
  std::optional<std::string> outcome;
  const char* script =
      "const body = {action: 'load'}; body.itself = body;"
      "return await window.webkit.messageHandlers.answering.postMessage(body)"
      ".then(() => 'answered', e => 'error:' + e.message);";
  webkit_web_view_call_async_javascript_function(
      bridged.view->webKitView(), script, -1, nullptr, "bridge", nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<std::optional<std::string>*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          *out = std::string("failed:") + error->message;
          g_error_free(error);
          return;
        }
        char* text = jsc_value_to_string(value);
        *out = text;
        g_free(text);
        g_object_unref(value);
      },
      &outcome);
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "error:Invalid answering request.");
  EXPECT_TRUE(received.withReply.empty()) << received.withReply.front();
}

// Hidden pages and overlays: a page text of the program's own shown under a
// fixed https base, in a private session, reaches its own bridges.
TEST_F(WebViewBridge, APageTextUnderAFixedHttpsBaseReachesItsBridges) {
  const std::string base = "https://app.quillmere.player/playback/";
  WebView::Options options;
  options.ephemeral = true;
  auto view = WebView::create(options);
  view->setAllowedUrl(base);
  view->addBridgeWithReply("answering", nullptr, [](const nlohmann::json& body, BridgeReply reply) {
    reply.value({{"echo", body}});
  }, "Invalid playback request.");
  view->installRelay(false);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(window, view->widget());
  gtk_window_present(window);
  bool loaded = false;
  view->setLoadFinished([&](bool) { loaded = true; });
  view->loadHtml(std::string("<!doctype html><html><body>") + pageBridgeFunction + "</body></html>", base);
  ASSERT_TRUE(spinUntil([&] { return loaded; }));
  EXPECT_EQ(view->uri(), base);
  auto facts = runOnMain<nlohmann::json>([&] {
    return view->callFunction(
        "const answer = await window.bridgeCall('answering', {event: 'ready'});"
        "return [location.origin, window.isSecureContext, answer.echo.event];",
        {});
  });
  ASSERT_TRUE(facts.value) << facts.error;
  EXPECT_EQ(*facts.value, nlohmann::json::parse(R"(["https://app.quillmere.player", true, "ready"])"));
  view.reset();
  gtk_window_destroy(window);
}

// Thousands of replies in bursts, some answered at once and some later from
// the main loop, while other views with the same bridge come and go: every
// promise settles with its own value, and JavaScriptCore holds.
TEST_F(WebViewBridge, BurstsOfRepliesWhileViewsComeAndGo) {
  auto answer = [](const nlohmann::json& body, BridgeReply reply) {
    const int n = body.value("n", -1);
    if (n % 3 == 0) {
      auto later = std::make_shared<BridgeReply>(std::move(reply));
      asio::post(MainExecutor(), [later, n] { later->value({{"n", n}, {"late", true}}); });
      return;
    }
    // Shaped like a folder listing: entries with names never seen before.
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
      const std::string name = "Track " + std::to_string(n) + "-" + std::to_string(i) + ".flac";
      entries.push_back({{"name", name}, {"kind", "file"}, {"url", "/folders-x/track/" + name}});
    }
    reply.value({{"n", n}, {"entries", std::move(entries)}});
  };
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto makeView = [&] {
    auto view = WebView::create();
    view->setAllowedUrl(server.url("/"));
    view->addBridgeWithReply("answering", nullptr, answer, "Invalid answering request.");
    view->installRelay(false);
    return view;
  };
  auto view = makeView();
  gtk_window_set_child(window, view->widget());
  gtk_window_present(window);
  bool loaded = false;
  view->setLoadFinished([&](bool) { loaded = true; });
  view->load(server.url("/"));
  ASSERT_TRUE(spinUntil([&] { return loaded; }));

  constexpr int bursts = 6;
  constexpr int perBurst = 800;
  for (int burst = 0; burst < bursts; ++burst) {
    // A passing view: loaded, called, and dropped while the burst runs.
    auto passing = makeView();
    GtkWindow* passingWindow = GTK_WINDOW(gtk_window_new());
    gtk_window_set_child(passingWindow, passing->widget());
    gtk_window_present(passingWindow);
    passing->load(server.url("/"));

    auto sums = runOnMain<nlohmann::json>([&] {
      // One reply listener for the whole burst (as the player page's own
      // function has), so the page's side stays linear.
      return view->callFunction(
          "const pending = new Map();"
          "const onReply = event => { const r = JSON.parse(event.detail); const p = pending.get(r.id);"
          "  if (p) { pending.delete(r.id); 'error' in r ? p.reject(new Error(r.error)) : p.resolve(r.value); } };"
          "window.addEventListener('quillmere-bridge-reply', onReply);"
          "const calls = [];"
          "for (let i = 0; i < count; i++) calls.push(new Promise((resolve, reject) => {"
          "  const id = 'burst-' + i; pending.set(id, {resolve, reject});"
          "  window.dispatchEvent(new CustomEvent('quillmere-bridge-request',"
          "      {detail: JSON.stringify({id, name: 'answering', body: {n: i}}), cancelable: true}));"
          "}));"
          "const answers = await Promise.all(calls);"
          "window.removeEventListener('quillmere-bridge-reply', onReply);"
          "return answers.reduce((sum, a, i) => sum + (a.n === i && a.late === (i % 3 === 0 ? true : undefined) ? 1 : 0), 0);",
          JavaScriptArguments().set("count", perBurst));
    }, std::chrono::seconds(120));
    testing::spinFor(50ms);
    passing.reset();
    gtk_window_destroy(passingWindow);
    ASSERT_TRUE(sums.value) << "burst " << burst << ": " << sums.error;
    EXPECT_EQ(*sums.value, perBurst) << "burst " << burst;
  }
  EXPECT_TRUE(view->webProcessRunning());
  view.reset();
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace quillmere::platform
