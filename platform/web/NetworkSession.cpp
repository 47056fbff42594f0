#include "platform/web/NetworkSession.hpp"

#include <webkit/webkit.h>

namespace quillmere::platform {

std::shared_ptr<EphemeralNetworkSession> EphemeralNetworkSession::create() {
  return std::shared_ptr<EphemeralNetworkSession>(new EphemeralNetworkSession());
}

EphemeralNetworkSession::EphemeralNetworkSession() : session_(webkit_network_session_new_ephemeral()) {}

EphemeralNetworkSession::~EphemeralNetworkSession() { g_object_unref(session_); }

bool EphemeralNetworkSession::trustCertificateForHost(const std::string& pemCertificate, const std::string& host) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pemCertificate.c_str(), -1, &error);
  if (!certificate) {
    g_error_free(error);
    return false;
  }
  webkit_network_session_allow_tls_certificate_for_host(session_, certificate, host.c_str());
  g_object_unref(certificate);
  return true;
}

}  // namespace quillmere::platform
