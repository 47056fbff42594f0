#include "platform/web/BridgeReply.hpp"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <utility>

namespace quillmere::platform {

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

BridgeReply::BridgeReply(Sink sink) : sink_(std::move(sink)) {}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      sink_(std::exchange(other.sink_, nullptr)) {}

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
    if (!answered()) value(nullptr);
    reply_ = std::exchange(other.reply_, nullptr);
    context_ = std::exchange(other.context_, nullptr);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

BridgeReply::~BridgeReply() {
  if (!answered()) value(nullptr);
}

void BridgeReply::value(const nlohmann::json& value) {
  if (sink_) {
    auto sink = std::exchange(sink_, nullptr);
    sink(value, {});
    return;
  }
  if (!reply_) return;
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* converted = jsc_value_new_from_json(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, converted);
  g_object_unref(converted);
  release();
}

void BridgeReply::error(std::string_view message) {
  if (sink_) {
    auto sink = std::exchange(sink_, nullptr);
    sink(std::nullopt, std::string(message));
    return;
  }
  if (!reply_) return;
  const std::string text(message);
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  release();
}

void BridgeReply::release() {
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  g_object_unref(std::exchange(context_, nullptr));
}

}  // namespace quillmere::platform
