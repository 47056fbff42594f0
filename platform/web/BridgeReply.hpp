#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace quillmere::platform {

// The one answer a bridge with reply owes the page: a value, or an error text
// that rejects the page's promise with that message. Move-only; it may be kept
// and answered later from the main thread. A reply dropped without an answer
// answers null, so the page's promise always settles.
class BridgeReply {
 public:
  explicit BridgeReply(WebKitScriptMessageReply* reply);
  BridgeReply(BridgeReply&& other) noexcept;
  BridgeReply& operator=(BridgeReply&& other) noexcept;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  ~BridgeReply();

  void value(const nlohmann::json& value);
  void error(std::string_view message);
  bool answered() const { return reply_ == nullptr; }

 private:
  void release();
  WebKitScriptMessageReply* reply_;
};

}  // namespace quillmere::platform
