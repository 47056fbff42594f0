// Drives the player page in a real WebKitGTK view for the page's own tests and
// benchmarks. The relay follows Player/BRIDGE.md; handlers only record what
// the page sends (and the folder browser answers from a fixed table), so the
// page is tested against the contract, not against the program.
//
//   page-harness URL [--size WxH] STEP...
//   STEP: js:SOURCE    run SOURCE as an async function body, print "RESULT <json>"
//         reload       reload the page and wait for it
//         shot:PATH    save a snapshot of the view as PNG
//         wait:MS      let the page run
// Every message the page posts is printed as "MESSAGE <handler> <json>".
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs in the separate "bridge" script world, where the message handlers are registered, so the
// page reaches them only through DOM events, with JSON text as the detail in both directions. A
// request that fails a check is dropped without an answer; an accepted one is marked with
// preventDefault and answered later under its own id. Posting inside a then() turns a synchronous
// throw from postMessage into an error answer too. The mac-app class waits for DOMContentLoaded
// when the script runs before the root element exists.
const char* relayTemplate = R"JS(
(() => {
  const allowedUrl = ALLOWED;
  const handlers = window.webkit.messageHandlers;
  const admitted = () => window === window.top && location.href === allowedUrl;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('quillmere-bridge-reply', { detail: JSON.stringify(detail) }));
  window.addEventListener('quillmere-bridge-request', (event) => {
    if (!admitted() || typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    if (!request || typeof request.id !== 'string' || typeof request.name !== 'string' || !handlers[request.name]) return;
    event.preventDefault();
    Promise.resolve().then(() => handlers[request.name].postMessage(request.body)).then(
      (value) => answer({ id: request.id, value: value === undefined ? null : value }),
      (error) => answer({ id: request.id, error: String(error && error.message !== undefined ? error.message : error) }));
  });
  const mark = () => document.documentElement.classList.add('mac-app');
  if (document.documentElement) mark(); else document.addEventListener('DOMContentLoaded', mark, { once: true });
  document.addEventListener('click', (event) => {
    const control = event.target.closest && event.target.closest('[data-window-action]');
    if (event.isTrusted && control && admitted()) handlers.playerWindow.postMessage(control.dataset.windowAction);
  });
})();
)JS";

// State of the one run. It lives on main's stack and reaches the callbacks as their data pointer,
// so it has to outlast the main loop.
struct Harness {
  std::string url;
  std::vector<std::string> steps;
  // Index of the step to start next; while a step is running, that step is at next - 1.
  size_t next = 0;
  int width = 420;
  int height = 704;
  WebKitWebView* view = nullptr;
  // True from the start so that the first page load starts the steps; a reload step sets it again.
  bool waitingForLoad = true;
};

// A value with no JSON form, such as undefined, gives a null string and prints as null. Flushing
// matters when stdout is a pipe, since output would otherwise sit in the buffer while the run goes
// on.
void printMessage(const char* handler, JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  std::printf("MESSAGE %s %s\n", handler, json ? json : "null");
  std::fflush(stdout);
  g_free(json);
}

void onPlayerWindow(WebKitUserContentManager*, JSCValue* value, gpointer) { printMessage("playerWindow", value); }
void onMusicLibrary(WebKitUserContentManager*, JSCValue* value, gpointer) { printMessage("musicLibrary", value); }
void onLyricsWindow(WebKitUserContentManager*, JSCValue* value, gpointer) { printMessage("lyricsWindow", value); }

gboolean onFolderBrowser(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  printMessage("folderBrowser", value);
  JSCValue* action = jsc_value_object_get_property(value, "action");
  char* name = jsc_value_to_string(action);
  std::string text = name ? name : "";
  g_free(name);
  g_object_unref(action);
  if (text == "choose") {
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), "{\"id\":\"ROOT\",\"name\":\"Fixtures\"}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    webkit_script_message_reply_return_error_message(reply, "Choose a folder first.");
  }
  return TRUE;
}

// Declared early because runNext and the completion callbacks call each other.
void runNext(Harness* h);

gboolean runNextLater(gpointer data) {
  runNext(static_cast<Harness*>(data));
  // Makes the timer fire once; repeating it would start further steps while others still run.
  return G_SOURCE_REMOVE;
}

// Ends a js step. An exception thrown by the step's source arrives as a normal result holding
// pageError, while harnessError means the call itself failed, for example on a syntax error in the
// source.
void scriptDone(GObject* object, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    std::printf("RESULT {\"harnessError\":%s}\n", error ? ("\"" + std::string(error->message) + "\"").c_str() : "null");
    g_clear_error(&error);
  } else {
    // The wrapper made in runNext returns JSON text already, so a string is printed as it is;
    // encoding it again would put quotes around the whole result.
    char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::printf("RESULT %s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
  runNext(static_cast<Harness*>(data));
}

void snapshotDone(GObject* object, GAsyncResult* result, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
  // runNext has already moved past this step, hence the - 1. For "shot:out.png", substr(5) drops
  // the prefix and leaves "out.png".
  const std::string& step = h->steps[h->next - 1];
  if (texture) {
    gdk_texture_save_to_png(texture, step.substr(5).c_str());
    g_object_unref(texture);
    std::printf("SHOT %s\n", step.substr(5).c_str());
  } else {
    std::printf("SHOT failed: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  std::fflush(stdout);
  runNext(h);
}

// Starts one step and returns to the main loop; the step's completion callback calls this again,
// so steps run strictly one after another. When none are left the process exits from here instead
// of unwinding the GTK loop.
void runNext(Harness* h) {
  if (h->next >= h->steps.size()) {
    std::printf("DONE\n");
    std::fflush(stdout);
    std::exit(0);
  }
  const std::string step = h->steps[h->next++];
  // The source gets its own inner function so that a return inside it still passes through
  // JSON.stringify. For example, "js:return 1 + 1" prints RESULT 2, and a source that returns
  // nothing prints RESULT null.
  if (step.rfind("js:", 0) == 0) {
    // Results travel as JSON text so that any value survives the trip.
    std::string body = "const run = async () => {\n" + step.substr(3) +
                       "\n};\nreturn await run().then((v) => JSON.stringify(v === undefined ? null : v), (e) => JSON.stringify({ pageError: String(e && e.message || e) }));";
    // The null world name runs the step in the page's own script world, so it sees the page's
    // globals and not the relay's.
    webkit_web_view_call_async_javascript_function(h->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, scriptDone, h);
  } else if (step == "reload") {
    // Nothing continues the chain here: loadChanged does so once the load finishes, and only if
    // this flag is set.
    h->waitingForLoad = true;
    webkit_web_view_reload(h->view);
  } else if (step.rfind("shot:", 0) == 0) {
    // Only the visible region is captured, so the window size decides what the PNG shows.
    webkit_web_view_get_snapshot(h->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotDone, h);
  } else if (step.rfind("wait:", 0) == 0) {
    g_timeout_add(static_cast<guint>(std::atoi(step.c_str() + 5)), runNextLater, h);
  } else {
    std::printf("RESULT {\"harnessError\":\"unknown step\"}\n");
    runNext(h);
  }
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  // Loads the page starts by itself must not advance the steps; clearing the flag below keeps one
  // awaited load from starting two chains.
  if (event != WEBKIT_LOAD_FINISHED || !h->waitingForLoad) return;
  h->waitingForLoad = false;
  // Fonts and the first frames settle before the first step.
  g_timeout_add(400, runNextLater, h);
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::printf("LOADFAILED %s %s\n", uri, error->message);
  // Status 3 sets a failed load apart from wrong usage (2) and a finished run (0).
  std::exit(3);
}

void activate(GtkApplication* app, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Signals are connected before their handlers are registered, so that no message can arrive
  // unheard. The detail after "::" has to equal the registered name.
  g_signal_connect(manager, "script-message-received::playerWindow", G_CALLBACK(onPlayerWindow), h);
  g_signal_connect(manager, "script-message-received::musicLibrary", G_CALLBACK(onMusicLibrary), h);
  g_signal_connect(manager, "script-message-with-reply-received::folderBrowser", G_CALLBACK(onFolderBrowser), h);
  webkit_user_content_manager_register_script_message_handler(manager, "playerWindow", "bridge");
  g_signal_connect(manager, "script-message-received::lyricsWindow", G_CALLBACK(onLyricsWindow), h);
  webkit_user_content_manager_register_script_message_handler(manager, "musicLibrary", "bridge");
  webkit_user_content_manager_register_script_message_handler(manager, "lyricsWindow", "bridge");
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "folderBrowser", "bridge");
  std::string relay = relayTemplate;
  std::string quoted = "\"" + h->url + "\"";
  // 7 is the length of "ALLOWED"; the search is case-sensitive and so skips allowedUrl. The relay
  // compares this text with location.href exactly, so the URL argument must be in the browser's
  // normalized form, including the slash after a bare host.
  relay.replace(relay.find("ALLOWED"), 7, quoted);
  // Document start puts the request listener in place before the page's own scripts run. The world
  // name must match the one used to register the handlers, or the relay would not find them.
  WebKitUserScript* script = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bridge", nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  // Lets the page start media without a user gesture, which a script step cannot supply.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The content manager and the policies can only be given at construction, so both are prepared
  // first.
  h->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, "website-policies", policies, nullptr));
  g_signal_connect(h->view, "load-changed", G_CALLBACK(loadChanged), h);
  g_signal_connect(h->view, "load-failed", G_CALLBACK(loadFailed), h);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), h->width, h->height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(h->view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(h->view, h->url.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page-harness URL [--size WxH] STEP...\n");
    return 2;
  }
  Harness harness;
  harness.url = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Accepted anywhere among the steps. As the last argument, with no value after it, it counts
    // as a step and is reported as unknown.
    if (arg == "--size" && i + 1 < argc) {
      // "800x600" sets both numbers; "800" alone changes the width and keeps the height of 704.
      std::sscanf(argv[++i], "%dx%d", &harness.width, &harness.height);
    } else {
      harness.steps.push_back(arg);
    }
  }
  // Without an identifier and non-unique, several harnesses can run side by side.
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &harness);
  // Only the program name is passed on, since GTK would try to read the URL and steps as its own
  // arguments.
  char* appArgs[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(app), 1, appArgs);
}
