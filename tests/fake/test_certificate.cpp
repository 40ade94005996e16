/*
 * Builds an X.509 certificate in memory with OpenSSL and returns it with its key and PEM text. Its
 * fields and extensions are filled in first, then it is signed, then written out. The result of
 * one call can be passed as the issuer of the next.
 */
#include "fake/test_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <utility>

namespace norvanta::fake {

TestCertificate MakeTestCertificate(const std::string& common_name, const TestCertificate* issuer) {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::shared_ptr<X509> cert(X509_new(), &X509_free);
  if (!key || !cert) throw std::runtime_error("test certificate: cannot make a key");
  X509* signer = issuer != nullptr ? issuer->certificate.get() : cert.get();
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // When self-signed, signer is this certificate, so its subject name must be set before it is
  // copied here as the issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert.get(), extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
  }
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : key.get();
  // The signature covers the fields above, so signing comes after the last change to them.
  if (X509_sign(cert.get(), signing_key, EVP_sha256()) == 0) throw std::runtime_error("test certificate: cannot sign");

  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(pem.get(), cert.get());
  char* text = nullptr;
  // text points into the BIO's own buffer; the string copies it before pem is freed.
  const long size = BIO_get_mem_data(pem.get(), &text);
  return {std::move(key), std::move(cert), std::string(text, static_cast<std::size_t>(size))};
}

}  // namespace norvanta::fake
