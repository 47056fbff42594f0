#pragma once

#include <asio/ssl/context.hpp>

#include <string>

namespace quillmere::testing {

// Makes a key and a certificate signed by that key itself, valid for an hour,
// and installs both in `context`, for TLS test servers on 127.0.0.1 (nothing is
// kept on disk). Throws std::runtime_error when OpenSSL cannot.
void useSelfSignedCertificate(asio::ssl::context& context, const std::string& commonName = "127.0.0.1");

}  // namespace quillmere::testing
