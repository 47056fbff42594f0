#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/web/WebView.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::runOnMain;
using testing::spinUntil;

class WebViewCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::initGtkOnce();
    // The hook returns its arguments, reading two fields out of options, so a nested object that
    // arrived in the wrong shape would show in the result.
    server.page("/", "<!doctype html><title>hooks</title><script>"
                     "window.hooks = { update: (title, count, items, options) => "
                     "({ title, count, items, flag: options.flag, nested: options.inner.name }) };"
                     "</script>");
    server.silent("/never");
    window = GTK_WINDOW(gtk_window_new());
    view = WebView::create();
    gtk_window_set_child(window, view->widget());
    gtk_window_present(window);
  }
  void TearDown() override {
    view.reset();
    gtk_window_destroy(window);
  }
  // Gives the load's own result, and false also when no result arrived before spinUntil gave up.
  bool load(const std::string& url, std::chrono::milliseconds limit = 60s) {
    std::optional<bool> result;
    view->setLoadFinished([&](bool ok) { result = ok; });
    view->load(url, limit);
    spinUntil([&] { return result.has_value(); });
    return result.value_or(false);
  }
  testing::TestPageServer server;
  GtkWindow* window = nullptr;
  std::shared_ptr<WebView> view;
};

TEST_F(WebViewCalls, NamedArgumentsArriveIntactAndTheAwaitedValueComesBack) {
  ASSERT_TRUE(load(server.url("/")));
  const std::string title = "</script><b>\"quoted\" 'single' ${x} `tick` \\ \u00e9\U0001F3B5";
  auto outcome = runOnMain<nlohmann::json>([&] {
    return view->callFunction(
        "return await window.hooks.update(title, count, JSON.parse(items), options);",
        JavaScriptArguments()
            .set("title", title)
            .set("count", std::int64_t{9007199254740991})
            .set("items", R"([1,"two",null])")
            .set("options", JavaScriptArguments().set("flag", 1).set("inner", JavaScriptArguments().set("name", "n"))));
  });
  ASSERT_TRUE(outcome.value) << outcome.error;
  EXPECT_EQ((*outcome.value)["title"], title);
  EXPECT_EQ((*outcome.value)["count"], 9007199254740991);
  EXPECT_EQ((*outcome.value)["items"], nlohmann::json::parse(R"([1,"two",null])"));
  EXPECT_EQ((*outcome.value)["flag"], 1);
  EXPECT_EQ((*outcome.value)["nested"], "n");

  // Bytes that are not UTF-8 (a file name) arrive with U+FFFD, not as a crash.
  auto replaced = runOnMain<nlohmann::json>([&] {
    return view->callFunction("return name;", JavaScriptArguments().set("name", std::string("a\xff" "b")));
  });
  ASSERT_TRUE(replaced.value) << replaced.error;
  EXPECT_EQ(*replaced.value, "a\uFFFD" "b");

  // A shared text goes as it is, and the call lets it go once WebKit has it.
  const auto large = Utf8Text::from(std::string(1 << 20, 'x') + "\u00e9\U0001F3B5");
  auto shared = runOnMain<nlohmann::json>([&] {
    return view->callFunction("return [text.length, text.slice(-4)];",
                              JavaScriptArguments().set("text", large));
  });
  ASSERT_TRUE(shared.value) << shared.error;
  EXPECT_EQ(*shared.value, nlohmann::json::parse("[1048579, \"x\u00e9\\ud83c\\udfb5\"]"));
  spinUntil([&] { return large.shared().use_count() == 2; });
  EXPECT_EQ(large.shared().use_count(), 2);  // ours and the one just asked for

  auto undefinedResult = runOnMain<nlohmann::json>([&] { return view->callFunction("return undefined;", {}); });
  ASSERT_TRUE(undefinedResult.value) << undefinedResult.error;
  EXPECT_TRUE(undefinedResult.value->is_null());
}

TEST_F(WebViewCalls, AThrowingScriptAWebProcessEndAndADestroyedViewAllResumeWithAnError) {
  ASSERT_TRUE(load(server.url("/")));
  auto thrown = runOnMain<nlohmann::json>([&] { return view->callFunction("throw new Error('no hook');", {}); });
  EXPECT_FALSE(thrown.value);
  EXPECT_NE(thrown.error.find("no hook"), std::string::npos) << thrown.error;

  // A call that never settles, cut short by the web process ending.
  auto terminated = std::make_shared<testing::Outcome<nlohmann::json>>();
  asio::co_spawn(MainExecutor(), view->callFunction("return await new Promise(() => {});", {}),
                 [terminated](std::exception_ptr error, nlohmann::json) {
                   terminated->finished = true;
                   terminated->error = error ? "failed" : "";
                 });
  // Started once the main loop has run the call (a loaded machine takes its time).
  ASSERT_TRUE(spinUntil([&] { return view->pendingCalls() == 1u; }));
  // WebKit does nothing with a termination asked at a moment it holds the
  // process not ready to end (one still launching, say), so it is asked again
  // until the call has ended.
  auto lastAsked = std::chrono::steady_clock::time_point{};
  ASSERT_TRUE(spinUntil([&] {
    if (terminated->finished) return true;
    if (std::chrono::steady_clock::now() - lastAsked > 500ms) {
      lastAsked = std::chrono::steady_clock::now();
      webkit_web_view_terminate_web_process(view->webKitView());
    }
    return false;
  })) << "web process running: " << view->webProcessRunning() << ", pending calls: " << view->pendingCalls();
  EXPECT_EQ(terminated->error, "failed");
  EXPECT_FALSE(view->webProcessRunning());

  ASSERT_TRUE(load(server.url("/")));
  auto destroyed = std::make_shared<testing::Outcome<nlohmann::json>>();
  asio::co_spawn(MainExecutor(), view->callFunction("return await new Promise(() => {});", {}),
                 [destroyed](std::exception_ptr error, nlohmann::json) {
                   destroyed->finished = true;
                   destroyed->error = error ? "failed" : "";
                 });
  ASSERT_TRUE(spinUntil([&] { return view->pendingCalls() == 1u; }));
  view.reset();
  ASSERT_TRUE(spinUntil([&] { return destroyed->finished; }));
  EXPECT_EQ(destroyed->error, "failed");
}

TEST_F(WebViewCalls, ALoadPastItsLimitIsStopped) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(load(server.url("/never"), 300ms));
  // The bound is loose for slow machines yet far below the default limit of 60 seconds, so passing
  // means the 300 ms limit was applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(WebViewCalls, ScriptDialogsAndNewWindowsShowNothing) {
  ASSERT_TRUE(load(server.url("/")));
  auto outcome = runOnMain<nlohmann::json>([&] {
    return view->callFunction(
        "alert('hello'); const confirmed = confirm('sure?'); const answer = prompt('name?');"
        "const opened = window.open('about:blank'); return [confirmed, answer, opened === null];",
        {});
  });
  ASSERT_TRUE(outcome.value) << outcome.error;
  // The page sees dismissed dialogs: confirm gives false, prompt gives null, and window.open
  // returns null because no window was made.
  EXPECT_EQ(*outcome.value, nlohmann::json::parse("[false, null, true]"));
}

}  // namespace
}  // namespace quillmere::platform
