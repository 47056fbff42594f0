#include "platform/web/WebView.hpp"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <utility>

#include "platform/web/BridgeRelay.hpp"
#include "platform/web/FrameFactsMessages.hpp"
#include "platform/web/SoftwareRendering.hpp"
#include "platform/web/WebProcessExtension.hpp"

namespace quillmere::platform {

namespace {

// A missing or undefined value becomes JSON null, while nullopt means that the value has no JSON
// form, such as a function. Callers treat the two differently.
std::optional<nlohmann::json> messageBody(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return nlohmann::json();
  gchar* text = jsc_value_to_json(value, 0);
  if (!text) return std::nullopt;
  // Exceptions are turned off because this runs inside C callbacks, which an exception must not
  // unwind through.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The weak pointer lets a result that arrives after the view is gone be recognised and dropped.
// The id finds the completion in pending_.
struct CallData {
  std::weak_ptr<WebView> view;
  std::uint64_t id;
};

// The document that started a navigation, as WebKit tells it to the server.
std::optional<std::string> referrerOf(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referrer) return std::nullopt;
  return std::string(referrer);
}

}  // namespace

// The GObject signal trampolines: plain functions that find their WebView (or
// bridge) in the user data and forward.
struct WebView::Signals {
  static void message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    // Checked for every message, since the view may have navigated since the bridge was added.
    if (!bridge->owner->admits(*bridge)) return;
    auto body = messageBody(value);
    if (body && bridge->handler) bridge->handler(*body);
  }

  static gboolean messageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    // Every message with reply is answered, refused ones with the bridge's own
    // sentence, so the page's promise never waits for ever.
    auto body = bridge->owner->admits(*bridge) && value ? messageBody(value) : std::nullopt;
    if (!body) {
      webkit_script_message_reply_return_error_message(reply, bridge->refusal.c_str());
      return TRUE;
    }
    bridge->replyHandler(*body, BridgeReply(reply, jsc_value_get_context(value)));
    return TRUE;
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (!self->navigationPolicy_) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    NavigationAction action;
    std::optional<std::string> referrer;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(navigation)) {
      if (const gchar* uri = webkit_uri_request_get_uri(request)) action.url = uri;
      referrer = referrerOf(request);
    }
    action.userActivatedLink =
        webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(navigation);
    const auto source = self->frameFacts_.sourceOf(referrer);
    action.sourceIsMainFrame = source.mainFrame;
    action.sourceUrl = source.url.empty() ? self->uri() : source.url;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      action.target = NavigationAction::Target::newWindow;
      return self->apply(decision, self->navigationPolicy_(action));
    }
    // The action does not say which frame it loads into: ask for both, and
    // let the response, which does say, settle it.
    action.target = NavigationAction::Target::mainFrame;
    NavigationVerdict asMain = self->navigationPolicy_(action);
    action.target = NavigationAction::Target::subframe;
    NavigationVerdict asFrame = self->navigationPolicy_(action);
    if (asMain.decision == asFrame.decision) return self->apply(decision, std::move(asMain));
    self->provisional_[action.url] = {asMain.decision == NavigationDecision::allow,
                                      asFrame.decision == NavigationDecision::allow};
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  static gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Only a click on a file input of the main frame opens a chooser: a
    // subframe's input, or a chooser asked for by script, gets none.
    if (!self->fileChooser_ || !self->frameFacts_.fileChooserDocument()) {
      webkit_file_chooser_request_cancel(request);
      return TRUE;
    }
    g_object_ref(request);
    auto finish = [request](std::vector<std::string> paths) {
      if (paths.empty()) {
        webkit_file_chooser_request_cancel(request);
      } else {
        std::vector<const gchar*> list;
        for (const auto& path : paths) list.push_back(path.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, list.data());
      }
      g_object_unref(request);
    };
    self->fileChooser_(webkit_file_chooser_request_get_select_multiple(request), std::move(finish));
    return TRUE;
  }

  // Script alerts, confirms and prompts show nothing and answer as dismissed;
  // a leave-page confirmation lets the navigation go on.
  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    }
    return TRUE;
  }

  // TRUE suppresses WebKit's context menu.
  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) { return TRUE; }

  static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Null means that no new view is made for a page that asks for a window.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // WebKit also sends this event after a failed load; reportLoad has then already cleared
    // loading_ and ignores it.
    if (event == WEBKIT_LOAD_FINISHED) self->reportLoad(true);
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    static_cast<WebView*>(data)->reportLoad(false);
    // Our own handling: WebKit would otherwise show its error page.
    return TRUE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    self->terminated_ = true;
    self->frameFacts_.clear();
    self->failPendingCalls("The page's web process ended.");
    if (self->processTerminated_) self->processTerminated_();
  }

  // The web process extension's frame facts; other user messages are not ours.
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    const std::string_view name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (name == framefacts::documentMessage && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbs)"))) {
      guint64 frame = 0;
      gboolean main = FALSE;
      const gchar* url = nullptr;
      g_variant_get(parameters, "(tb&s)", &frame, &main, &url);
      self->frameFacts_.documentStarted({frame, main != FALSE, url});
      return TRUE;
    }
    if (name == framefacts::fileInputMessage && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
      guint64 frame = 0;
      const gchar* url = nullptr;
      g_variant_get(parameters, "(t&s)", &frame, &url);
      self->frameFacts_.fileInputActivated(frame, url);
      return TRUE;
    }
    if (name == framefacts::fileInputEndedMessage && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
      guint64 frame = 0;
      g_variant_get(parameters, "(t)", &frame);
      self->frameFacts_.fileInputEnded(frame);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean loadLimit(gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first; otherwise
    // cancelLoadLimit would try to remove it again.
    self->loadLimitSource_ = 0;
    webkit_web_view_stop_loading(self->view_);
    // Stopping may already have reported the failure through loadFailed, in which case this call
    // changes nothing.
    self->reportLoad(false);
    return G_SOURCE_REMOVE;
  }

  static void callFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallData> call(static_cast<CallData*>(data));
    GError* error = nullptr;
    // The result is collected before the view is looked up, so the value or error can be released
    // even when the view no longer exists.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The locked pointer also keeps the view alive while the completion runs, even if that drops
    // the last other owner.
    auto self = call->view.lock();
    if (!self) {
      if (error) g_error_free(error);
      if (value) g_object_unref(value);
      return;
    }
    if (error) {
      std::string message = error->message ? error->message : "JavaScript call failed.";
      g_error_free(error);
      self->finishCall(call->id, std::make_exception_ptr(WebError(message)), nullptr);
      return;
    }
    auto json = messageBody(value);
    if (value) g_object_unref(value);
    if (!json) {
      self->finishCall(call->id, std::make_exception_ptr(WebError("The page answered a value without JSON form.")),
                       nullptr);
      return;
    }
    self->finishCall(call->id, nullptr, std::move(*json));
  }
};

// Settles the decision first and runs the effect afterwards, whether the navigation was allowed or
// cancelled. The result tells WebKit that the decision has been dealt with.
bool WebView::apply(WebKitPolicyDecision* decision, NavigationVerdict verdict) {
  if (verdict.decision == NavigationDecision::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  if (verdict.effect) verdict.effect();
  return TRUE;
}

// Second half of the navigation check, for URLs that decidePolicy left open in provisional_. Other
// responses return FALSE and get WebKit's default treatment.
bool WebView::decideResponse(WebKitResponsePolicyDecision* decision) {
  if (provisional_.empty()) return FALSE;
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  auto found = provisional_.find(uri ? uri : "");
  if (found == provisional_.end()) return FALSE;
  // The first flag is the main-frame answer and the second the subframe answer.
  const bool allowed = webkit_response_policy_decision_is_main_frame_main_resource(decision) ? found->second.first
                                                                                             : found->second.second;
  // An entry serves one response; a later navigation to the same URL is put to the policy again.
  provisional_.erase(found);
  // An allowed response still goes through WebKit's default handling, which looks at whether it
  // can show the content type.
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

std::shared_ptr<WebView> WebView::create(Options options) {
  // The view has to be owned by a shared_ptr, because startCall hands out weak_from_this().
  return std::shared_ptr<WebView>(new WebView(options));
}

WebView::WebView(Options options) {
  useWebProcessExtension();
  manager_ = webkit_user_content_manager_new();
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  sharedSession_ = options.sharedSession;
  const bool ownSession = options.ephemeral && !sharedSession_;
  WebKitNetworkSession* session = sharedSession_ ? sharedSession_->session()
                                  : ownSession   ? webkit_network_session_new_ephemeral()
                                                 : webkit_network_session_get_default();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager_, "website-policies",
                                       policies, "network-session", session, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(policies);
  if (ownSession) g_object_unref(session);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, WebKit's compositing runs on a software GL and every frame
  // of the page costs many times what drawing it without compositing does
  // (measured with the spectrum moving: two cores against under half of one,
  // and 150 MB less memory).
  if (!hasGpuRenderNode()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!options.throttleWhenHidden) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
      WebKitFeature* feature = webkit_feature_list_get(features, index);
      const std::string_view name = webkit_feature_get_identifier(feature);
      if (name == "HiddenPageDOMTimerThrottling" || name == "HiddenPageCSSAnimationSuspension" ||
          name == "DOMTimersThrottling") {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  cancellable_ = g_cancellable_new();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(Signals::fileChooser), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::contextMenu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(Signals::permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(Signals::userMessage), this);
}

WebView::~WebView() {
  cancelLoadLimit();
  failPendingCalls("The web view was closed.");
  g_cancellable_cancel(G_CANCELLABLE(cancellable_));
  g_object_unref(cancellable_);
  g_signal_handlers_disconnect_by_data(view_, this);
  for (const auto& bridge : bridges_) g_signal_handlers_disconnect_by_data(manager_, bridge.get());
  const std::string world(bridgeWorld);
  for (const auto& bridge : bridges_) {
    webkit_user_content_manager_unregister_script_message_handler(manager_, bridge->name.c_str(), world.c_str());
  }
  webkit_web_view_stop_loading(view_);
  g_object_unref(view_);
  g_object_unref(manager_);
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

void WebView::addBridge(const std::string& name, SenderCheck check, MessageHandler handler) {
  auto bridge = std::make_unique<Bridge>();
  bridge->owner = this;
  bridge->name = name;
  bridge->check = std::move(check);
  bridge->handler = std::move(handler);
  const std::string signal = "script-message-received::" + name;
  // Connected before the handler is registered, so that no message can arrive unheard.
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(Signals::message), bridge.get());
  const std::string world(bridgeWorld);
  webkit_user_content_manager_register_script_message_handler(manager_, name.c_str(), world.c_str());
  // The signal keeps a raw pointer to the bridge. Holding it by unique_ptr keeps that address
  // valid when the vector grows.
  bridges_.push_back(std::move(bridge));
}

void WebView::addBridgeWithReply(const std::string& name, SenderCheck check, ReplyHandler handler,
                                 std::string refusal) {
  auto bridge = std::make_unique<Bridge>();
  bridge->owner = this;
  bridge->name = name;
  bridge->check = std::move(check);
  bridge->replyHandler = std::move(handler);
  bridge->refusal = std::move(refusal);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(Signals::messageWithReply), bridge.get());
  const std::string world(bridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, name.c_str(), world.c_str());
  bridges_.push_back(std::move(bridge));
}

// Takes a snapshot of allowedUrl_ and the bridge names, so both must be complete by now. A second
// call does nothing, even with a different argument.
void WebView::installRelay(bool playerPageMarks) {
  if (relayInstalled_) return;
  relayInstalled_ = true;
  BridgeRelayOptions options;
  options.allowedUrl = allowedUrl_;
  options.playerPageMarks = playerPageMarks;
  for (const auto& bridge : bridges_) options.handlers.push_back(bridge->name);
  const std::string script = bridgeRelayScript(options);
  const std::string world(bridgeWorld);
  // URL patterns ignore the port, so this only narrows the frames; the relay's
  // own exact href check is what admits the page.
  WebKitUserScript* user = webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                            nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, user);
  webkit_user_script_unref(user);
}

bool WebView::admits(const Bridge& bridge) const {
  // An empty allowed URL admits no page. The match is exact, so a different query or fragment is
  // enough to refuse.
  if (allowedUrl_.empty() || uri() != allowedUrl_) return false;
  return !bridge.check || bridge.check(*this);
}

void WebView::load(const std::string& uri, std::chrono::milliseconds limit) {
  beginLoad(limit);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebView::loadHtml(const std::string& html, const std::string& baseUrl, std::chrono::milliseconds limit) {
  beginLoad(limit);
  webkit_web_view_load_html(view_, html.c_str(), baseUrl.c_str());
}

void WebView::beginLoad(std::chrono::milliseconds limit) {
  cancelLoadLimit();
  loading_ = true;
  // A load after the web process ended runs in a new one, which takes calls.
  terminated_ = false;
  loadLimitSource_ = g_timeout_add(static_cast<guint>(limit.count()), Signals::loadLimit, this);
}

// A load ends once: a failure after the finish (or the stop after the limit)
// is not a second ending.
void WebView::reportLoad(bool succeeded) {
  cancelLoadLimit();
  if (!loading_) return;
  // Cleared before the callback, which may start the next load; clearing it afterwards would lose
  // that load's ending.
  loading_ = false;
  if (loadFinished_) loadFinished_(succeeded);
}

void WebView::cancelLoadLimit() {
  if (loadLimitSource_) g_source_remove(loadLimitSource_);
  loadLimitSource_ = 0;
}

std::string WebView::uri() const {
  const gchar* current = webkit_web_view_get_uri(view_);
  return current ? current : "";
}

double WebView::zoomLevel() const { return webkit_web_view_get_zoom_level(view_); }

void WebView::setZoomLevel(double level) { webkit_web_view_set_zoom_level(view_, level); }

void WebView::setMuted(bool muted) { webkit_web_view_set_is_muted(view_, muted); }

bool WebView::muted() const { return webkit_web_view_get_is_muted(view_); }

void WebView::setAccessibleLabel(const std::string& label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(view_), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

int WebView::width() const { return gtk_widget_get_width(GTK_WIDGET(view_)); }

int WebView::height() const { return gtk_widget_get_height(GTK_WIDGET(view_)); }

// Runs a script whose result is discarded. done is called after success and after a script error
// alike, but not after cancellation, which comes from the destructor, so it does not run for a
// closed view.
void WebView::evaluateFixedScript(std::string_view script, std::function<void()> done) {
  struct Done {
    std::function<void()> done;
  };
  auto* data = new Done{std::move(done)};
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, G_CANCELLABLE(cancellable_),
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Done> finished(static_cast<Done*>(user));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (!cancelled && finished->done) finished->done();
      },
      data);
}

void WebView::startCall(std::string body, const JavaScriptArguments& arguments, std::unique_ptr<Completion> completion) {
  if (terminated_) {
    completion->complete(std::make_exception_ptr(WebError("The page's web process ended.")), nullptr);
    return;
  }
  const std::uint64_t id = nextCall_++;
  // Stored under its id before WebKit is called, so the result finds it. The arguments variant is
  // floating and is taken over by the call.
  pending_.emplace(id, std::move(completion));
  GVariant* variant = arguments.toVariant();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), variant,
                                                 nullptr, nullptr, G_CANCELLABLE(cancellable_), Signals::callFinished,
                                                 new CallData{weak_from_this(), id});
}

void WebView::finishCall(std::uint64_t id, std::exception_ptr error, nlohmann::json value) {
  auto found = pending_.find(id);
  // The call was already completed by failPendingCalls, so the late result is dropped and no
  // completion runs twice.
  if (found == pending_.end()) return;
  auto completion = std::move(found->second);
  // Removed before completing, because the completion may start or fail other calls and so change
  // the map.
  pending_.erase(found);
  completion->complete(error, std::move(value));
}

void WebView::failPendingCalls(const std::string& reason) {
  // The entries are moved out first, so a completion that starts a new call adds it to pending_
  // without disturbing this loop.
  auto pending = std::move(pending_);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  pending_.clear();
  for (auto& [id, completion] : pending) completion->complete(std::make_exception_ptr(WebError(reason)), nullptr);
}

}  // namespace quillmere::platform
