/*
 * Builds the CMS structure step by step, because only the hash is available and not the content:
 * an empty structure, one signer, the content type and digest as signed attributes, then the
 * signature over those attributes. The result is the DER encoding. A failed step gives an empty
 * string, which the signing driver tests for.
 */
#pragma once
// The service's side of signing in the benchmarks: a detached CAdES signature made with OpenSSL
// over a hash the engine computed.
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/encoding/hex.hpp"

namespace norvanta::bench {

// A detached signature whose message digest is the given hash: what the service returns.
inline std::string SignHash(const std::string& hash_hex, const char* cert_path, const char* key_path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_file(cert_path, "r"), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_file(key_path, "r"), &BIO_free);
  if (!cert_bio || !key_bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  auto digest = encoding::HexDecode(hash_hex);
  if (!cert || !key || !digest) return {};
  // CMS_PARTIAL keeps OpenSSL from finalising the structure, which would digest content that is
  // not here. CMS_CADES adds the signing-certificate attribute.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_CADES;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), &CMS_ContentInfo_free);
  CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags) : nullptr;
  // Both attributes go in before CMS_SignerInfo_sign, which signs their encoding; one added
  // afterwards would not be covered.
  if (si == nullptr ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest->data(),
                                  static_cast<int>(digest->size())) != 1 ||
      CMS_SignerInfo_sign(si) != 1) {
    return {};
  }
  // Given a null pointer, i2d allocates the buffer itself, hence the copy and OPENSSL_free.
  unsigned char* out = nullptr;
  const int size = i2d_CMS_ContentInfo(cms.get(), &out);
  if (size <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return der;
}

}  // namespace norvanta::bench
