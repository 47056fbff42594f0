#include "platform/net/tests/support/SelfSignedCertificate.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace quillmere::testing {

void useSelfSignedCertificate(asio::ssl::context& context, const std::string& commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  const bool installed = SSL_CTX_use_certificate(context.native_handle(), certificate) == 1 &&
                         SSL_CTX_use_PrivateKey(context.native_handle(), key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!installed) throw std::runtime_error("cannot install the test certificate");
}

}  // namespace quillmere::testing
