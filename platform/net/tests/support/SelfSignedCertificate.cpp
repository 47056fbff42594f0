#include "platform/net/tests/support/SelfSignedCertificate.hpp"

#include <asio/ip/address.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quillmere::testing {

namespace {

void addAddressName(X509* certificate, const std::string& commonName) {
  std::error_code notAnAddress;
  asio::ip::make_address(commonName, notAnAddress);
  if (notAnAddress) return;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const std::string value = "IP:" + commonName;
  if (X509_EXTENSION* alternative = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, value.c_str())) {
    X509_add_ext(certificate, alternative, -1);
    X509_EXTENSION_free(alternative);
  }
}

std::string pemOf(X509* certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(memory);
  return pem;
}

}  // namespace

std::string useSelfSignedCertificate(asio::ssl::context& context, const std::string& commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, name);
  addAddressName(certificate, commonName);
  X509_sign(certificate, key, EVP_sha256());
  const bool installed = SSL_CTX_use_certificate(context.native_handle(), certificate) == 1 &&
                         SSL_CTX_use_PrivateKey(context.native_handle(), key) == 1;
  const std::string pem = installed ? pemOf(certificate) : std::string();
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!installed) throw std::runtime_error("cannot install the test certificate");
  return pem;
}

}  // namespace quillmere::testing
