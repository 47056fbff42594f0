#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace quillmere::platform {

// The one answer a bridge with reply owes the page: a value, or an error text
// that rejects the page's promise with that message. Move-only; it may be kept
// and answered later from the main thread. A reply dropped without an answer
// answers null, so the page's promise always settles.
//
// Values are made in the JavaScript context WebKit delivered the message in,
// which the reply keeps alive until it answers. A context of our own per reply
// would be a whole JavaScript VM made and torn down per message, and tearing
// them down one after another crashes inside JavaScriptCore.
class BridgeReply {
 public:
  // Receives a value, or nothing and the error text.
  using Sink = std::function<void(std::optional<nlohmann::json> value, std::string error)>;

  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
  // An answer delivered to a function instead of a page: for bridges driven
  // without a web view (their tests, other native callers).
  explicit BridgeReply(Sink sink);
  BridgeReply(BridgeReply&& other) noexcept;
  BridgeReply& operator=(BridgeReply&& other) noexcept;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  ~BridgeReply();

  void value(const nlohmann::json& value);
  void error(std::string_view message);
  bool answered() const { return !reply_ && !sink_; }

 private:
  void release();
  WebKitScriptMessageReply* reply_ = nullptr;
  JSCContext* context_ = nullptr;
  Sink sink_;
};

}  // namespace quillmere::platform
