/*
 * Owns one reference to a WebKit script reply and gives it up with the first answer. A null
 * pointer is the single mark for answered or moved from, so later answers do nothing.
 */
#include "platform/web/BridgeReply.hpp"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <string>
#include <utility>

namespace quillmere::platform {

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
    // The reply held so far would lose its only owner here, so it is settled with null before
    // being replaced.
    if (reply_) value(nullptr);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

BridgeReply::~BridgeReply() {
  if (reply_) value(nullptr);
}

void BridgeReply::value(const nlohmann::json& value) {
  if (!reply_) return;
  // A fresh context per value: the reply copies it into the page's context.
  JSCContext* context = jsc_context_new();
  // With the default handler, dump throws on invalid UTF-8, and the destructor also comes through
  // here; replacing bad bytes avoids that.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* converted = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply_, converted);
  g_object_unref(converted);
  g_object_unref(context);
  release();
}

void BridgeReply::error(std::string_view message) {
  if (!reply_) return;
  const std::string text(message);
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  release();
}

void BridgeReply::release() {
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

}  // namespace quillmere::platform
