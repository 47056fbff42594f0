#pragma once

#include <memory>
#include <string>

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace quillmere::platform {

// A certificate (PEM) to accept for one host beside the system's trust: a
// test's own local stand-in, never a service the program talks to.
struct TrustedCertificate {
  std::string host;
  std::string pem;
};

// A private, in-memory network session that several web views share: what one
// of them stores (cookies, caches, site data) the others see, and nothing
// outlives the session.
//
// Threads: main thread only.
class EphemeralNetworkSession {
 public:
  static std::shared_ptr<EphemeralNetworkSession> create();
  ~EphemeralNetworkSession();
  EphemeralNetworkSession(const EphemeralNetworkSession&) = delete;
  EphemeralNetworkSession& operator=(const EphemeralNetworkSession&) = delete;

  WebKitNetworkSession* session() const { return session_; }
  // Accepts `pemCertificate` for `host` whatever its validation says: for a
  // local stand-in with a certificate of its own (tests). False when the text
  // is no certificate.
  bool trustCertificateForHost(const std::string& pemCertificate, const std::string& host);

 private:
  EphemeralNetworkSession();
  WebKitNetworkSession* session_ = nullptr;
};

}  // namespace quillmere::platform
