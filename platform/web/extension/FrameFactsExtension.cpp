// The web process extension of every view: it tells the view of each frame's
// new document, and lets a file input open the file chooser only in the main
// frame. It runs inside WebKit's web process, so it keeps to WebKit's own API
// and the message names it shares with the view.
#include <webkit/webkit-web-process-extension.h>

#include "platform/web/FrameFactsMessages.hpp"

namespace {

namespace facts = quillmere::platform::framefacts;

WebKitScriptWorld* listeningWorld = nullptr;

// A click listener in our isolated world of the frame, installed before the
// frame's own scripts run, so it is the first listener of every click. In a
// subframe it cancels every click on a file input (the chooser is the click's
// default action); in the main frame it tells the view, then tells it again
// once the click's dispatch, default action included, is over.
constexpr const char* listenerScript = R"JS(
(main, activated, ended) => {
    window.addEventListener('click', event => {
        const target = event.target;
        if (!(target instanceof HTMLInputElement) || target.type !== 'file') return;
        if (!main) {
            event.preventDefault();
            return;
        }
        activated(location.href);
        setTimeout(ended, 0);
    }, true);
}
)JS";

struct FrameContext {
  guint64 pageID;
  guint64 frameID;
};

WebKitWebProcessExtension* theExtension = nullptr;

void send(const FrameContext& context, const char* name, GVariant* parameters) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(theExtension, context.pageID);
  if (!page) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

void fileInputActivated(const char* url, gpointer data) {
  const auto& context = *static_cast<FrameContext*>(data);
  send(context, facts::fileInputMessage, g_variant_new("(ts)", context.frameID, url ? url : ""));
}

void fileInputEnded(gpointer data) {
  const auto& context = *static_cast<FrameContext*>(data);
  send(context, facts::fileInputEndedMessage, g_variant_new("(t)", context.frameID));
}

void listenInFrame(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, listeningWorld);
  if (!context) return;
  const gboolean main = webkit_frame_is_main_frame(frame);
  auto makeContext = [&] { return new FrameContext{webkit_web_page_get_id(page), webkit_frame_get_id(frame)}; };
  auto release = [](gpointer data) { delete static_cast<FrameContext*>(data); };
  JSCValue* activated = jsc_value_new_function(context, nullptr, G_CALLBACK(fileInputActivated), makeContext(), release,
                                               G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* ended = jsc_value_new_function(context, nullptr, G_CALLBACK(fileInputEnded), makeContext(), release,
                                           G_TYPE_NONE, 0);
  JSCValue* install = jsc_context_evaluate(context, listenerScript, -1);
  if (install && jsc_value_is_function(install)) {
    JSCValue* done = jsc_value_function_call(install, G_TYPE_BOOLEAN, main, JSC_TYPE_VALUE, activated, JSC_TYPE_VALUE,
                                             ended, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (install) g_object_unref(install);
  g_object_unref(ended);
  g_object_unref(activated);
  g_object_unref(context);
}

// The page world's window object is cleared once for every new document of a
// frame, before the document's scripts run.
void documentStarted(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  FrameContext context{webkit_web_page_get_id(page), webkit_frame_get_id(frame)};
  send(context, facts::documentMessage,
       g_variant_new("(tbs)", context.frameID, webkit_frame_is_main_frame(frame), uri ? uri : ""));
  listenInFrame(page, frame);
}

}  // namespace

// The view names the isolated world in the initialization data.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  auto* world = const_cast<GVariant*>(data);
  theExtension = extension;
  listeningWorld = webkit_script_world_new_with_name(
      world && g_variant_is_of_type(world, G_VARIANT_TYPE_STRING) ? g_variant_get_string(world, nullptr) : facts::scriptWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(documentStarted), nullptr);
}
