#pragma once

#include <asio/ssl/context.hpp>

#include <string>

namespace quillmere::testing {

// Makes a key and a certificate signed by that key itself, valid for a day,
// and installs both in `context`, for TLS test servers on 127.0.0.1 (nothing is
// kept on disk). A common name that is an IP address is also the certificate's
// subject alternative name, so a client told to trust it (given the PEM text
// answered here) accepts it for that address. Throws std::runtime_error when
// OpenSSL cannot.
std::string useSelfSignedCertificate(asio::ssl::context& context, const std::string& commonName = "127.0.0.1");

}  // namespace quillmere::testing
