#include "platform/web/NetworkSession.hpp"

#include <webkit/webkit.h>

namespace quillmere::platform {

std::shared_ptr<EphemeralNetworkSession> EphemeralNetworkSession::create() {
  return std::shared_ptr<EphemeralNetworkSession>(new EphemeralNetworkSession());
}

EphemeralNetworkSession::EphemeralNetworkSession() : session_(webkit_network_session_new_ephemeral()) {}

EphemeralNetworkSession::~EphemeralNetworkSession() { g_object_unref(session_); }

}  // namespace quillmere::platform
