#pragma once

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/BridgeReply.hpp"
#include "platform/web/FrameFacts.hpp"
#include "platform/web/JavaScriptArguments.hpp"
#include "platform/web/NavigationAction.hpp"
#include "platform/web/NetworkSession.hpp"
#include "platform/web/WebError.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;

namespace quillmere::platform {

// One web view with a user-content manager of its own, so a message's manager
// names the view that sent it. Bridges are handlers in the isolated world
// "bridge", reached only through the relay user script, which forwards from the
// top frame of the allowed page alone; on arrival the view's own URL is checked
// again, then the bridge's sender check (normally "this view is in my window").
//
// Everything shows nothing of WebKit's own: file inputs of the main frame go
// to the file chooser handler (those of subframes are cancelled), script
// dialogs and context menus are swallowed, permission requests are denied, new
// windows are never created.
//
// Frames: every view's web process runs our extension, which reports each
// frame's new document and the main frame's file input clicks (FrameFacts).
// Navigations are asked of the policy with the frame that started them, and
// with both targets until the response names the frame it loads into.
//
// Threads: main thread only. A WebView is held by shared_ptr; callbacks keep it
// weakly.
class WebView : public std::enable_shared_from_this<WebView> {
 public:
  struct Options {
    // A private, in-memory network session instead of the persistent default one.
    bool ephemeral = false;
    // False keeps the page's timers and animations running at full rate while
    // its window is minimized or covered (a player must keep time).
    bool throttleWhenHidden = true;
    // A private session shared with other views; it takes the place of both
    // the default session and a private one of the view's own.
    std::shared_ptr<EphemeralNetworkSession> sharedSession;
  };

  using SenderCheck = std::function<bool(const WebView& sender)>;
  using MessageHandler = std::function<void(const nlohmann::json& body)>;
  using ReplyHandler = std::function<void(const nlohmann::json& body, BridgeReply reply)>;
  using NavigationPolicy = std::function<NavigationVerdict(const NavigationAction&)>;
  // Answers the chosen absolute paths, or an empty list for a cancelled choice.
  using FileChooser = std::function<void(bool multiple, std::function<void(std::vector<std::string>)> done)>;

  static std::shared_ptr<WebView> create(Options options);
  static std::shared_ptr<WebView> create() { return create(Options{}); }
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* webKitView() const { return view_; }

  // The page (exact URL) whose top frame may reach this view's bridges.
  void setAllowedUrl(std::string url) { allowedUrl_ = std::move(url); }
  const std::string& allowedUrl() const { return allowedUrl_; }

  // Registration order is kept. A null sender check accepts any sender that
  // passed the URL check. A message with reply that is refused (its sender, or
  // a body without JSON form) is answered with the error `refusal`.
  void addBridge(const std::string& name, SenderCheck check, MessageHandler handler);
  void addBridgeWithReply(const std::string& name, SenderCheck check, ReplyHandler handler,
                          std::string refusal);
  // Adds the relay for every bridge added so far; call once, before loading.
  void installRelay(bool playerPageMarks);

  // Loads `uri`; a load still running after `limit` is stopped.
  void load(const std::string& uri, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Shows a page text of the program's own as if it came from `baseUrl` (its
  // origin, relative links and the view's URL), with the same limit and report.
  void loadHtml(const std::string& html, const std::string& baseUrl,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The main frame's current URL (it changes as soon as a navigation starts).
  std::string uri() const;
  bool webProcessRunning() const { return !terminated_; }
  // What the web process extension reported of this view's frames.
  const FrameFacts& frameFacts() const { return frameFacts_; }

  // The page zoom: CSS pixels times this are the view's own (widget) pixels.
  double zoomLevel() const;
  void setZoomLevel(double level);
  // Silences everything the page plays, whatever the page itself does.
  void setMuted(bool muted);
  bool muted() const;
  // What assistive technologies announce for the view.
  void setAccessibleLabel(const std::string& label);
  // The allocated size in widget pixels (zero before the first layout).
  int width() const;
  int height() const;

  // A fixed script of ours, never one built from values. `done` runs when it
  // finished, whatever its result.
  void evaluateFixedScript(std::string_view script, std::function<void()> done = {});

  // Calls `body` as an async function in the page world with named arguments and
  // resumes with its awaited value as JSON (undefined gives null). Throws
  // WebError when the script throws, the view is destroyed or its web process
  // ends before the answer.
  template <typename Token = asio::use_awaitable_t<>>
  auto callFunction(std::string body, JavaScriptArguments arguments, Token&& token = {}) {
    return asio::async_initiate<Token, void(std::exception_ptr, nlohmann::json)>(
        [this](auto handler, std::string body, JavaScriptArguments arguments) {
          startCall(std::move(body), arguments, makeCompletion(std::move(handler)));
        },
        token, std::move(body), std::move(arguments));
  }

  void setNavigationPolicy(NavigationPolicy policy) { navigationPolicy_ = std::move(policy); }
  void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // Each finished load, with true when it succeeded.
  void setLoadFinished(std::function<void(bool succeeded)> callback) { loadFinished_ = std::move(callback); }
  void setWebProcessTerminated(std::function<void()> callback) { processTerminated_ = std::move(callback); }

  // Pending JavaScript calls, for tests of the teardown paths.
  std::size_t pendingCalls() const { return pending_.size(); }

  // Entry points of the signal trampolines; not for other callers.
  struct Signals;

 private:
  struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::exception_ptr error, nlohmann::json value) = 0;
  };
  template <typename Handler>
  static std::unique_ptr<Completion> makeCompletion(Handler handler) {
    struct Typed final : Completion {
      explicit Typed(Handler h) : handler(std::move(h)) {}
      void complete(std::exception_ptr error, nlohmann::json value) override {
        // Never resume the caller inside a WebKit callback or our destructor.
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [h = std::move(handler), error, value = std::move(value)]() mutable {
          std::move(h)(error, std::move(value));
        });
      }
      Handler handler;
    };
    return std::make_unique<Typed>(std::move(handler));
  }

  struct Bridge {
    WebView* owner = nullptr;
    std::string name;
    SenderCheck check;
    MessageHandler handler;
    ReplyHandler replyHandler;
    std::string refusal;
  };

  explicit WebView(Options options);
  void startCall(std::string body, const JavaScriptArguments& arguments, std::unique_ptr<Completion> completion);
  void finishCall(std::uint64_t id, std::exception_ptr error, nlohmann::json value);
  void failPendingCalls(const std::string& reason);
  bool admits(const Bridge& bridge) const;
  void beginLoad(std::chrono::milliseconds limit);
  void cancelLoadLimit();
  void reportLoad(bool succeeded);
  bool apply(WebKitPolicyDecision* decision, NavigationVerdict verdict);
  bool decideResponse(WebKitResponsePolicyDecision* decision);

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  std::string allowedUrl_;
  std::vector<std::unique_ptr<Bridge>> bridges_;
  bool relayInstalled_ = false;
  bool terminated_ = false;
  bool loading_ = false;
  unsigned loadLimitSource_ = 0;
  std::uint64_t nextCall_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Completion>> pending_;
  // Navigations allowed before WebKit said which frame they load into (its
  // navigation actions do not tell): URL -> whether a main-frame load and a
  // subframe load of it are allowed. Decided when the response arrives.
  std::map<std::string, std::pair<bool, bool>> provisional_;
  FrameFacts frameFacts_;
  void* cancellable_ = nullptr;
  NavigationPolicy navigationPolicy_;
  FileChooser fileChooser_;
  std::function<void(bool)> loadFinished_;
  std::function<void()> processTerminated_;
  std::shared_ptr<EphemeralNetworkSession> sharedSession_;
};

}  // namespace quillmere::platform
