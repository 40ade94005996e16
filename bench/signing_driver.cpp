// Signs a PDF the way the signing road does, with a local OpenSSL signer in place of the
// service: prepare (reserve the field, hash the byte ranges), a detached CAdES signature made
// over the returned SHA-256 hash, finalize.
//
//   signing_driver INPUT OUTPUT CERT_PEM KEY_PEM
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "pdf/signing/pades_signing.hpp"
#include "platform/context/context.hpp"
#include "platform/encoding/hex.hpp"

namespace {

// A detached signature whose message digest is the given hash: what the service returns.
std::string SignHash(const std::string& hash_hex, const char* cert_path, const char* key_path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_file(cert_path, "r"), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_file(key_path, "r"), &BIO_free);
  if (!cert_bio || !key_bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  auto digest = norvanta::encoding::HexDecode(hash_hex);
  if (!cert || !key || !digest) return {};
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_CADES;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), &CMS_ContentInfo_free);
  CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags) : nullptr;
  if (si == nullptr ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest->data(),
                                  static_cast<int>(digest->size())) != 1 ||
      CMS_SignerInfo_sign(si) != 1) {
    return {};
  }
  unsigned char* out = nullptr;
  const int size = i2d_CMS_ContentInfo(cms.get(), &out);
  if (size <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return der;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: " << argv[0] << " INPUT OUTPUT CERT_PEM KEY_PEM\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  norvanta::pdf::model::SignatureOptions options;
  options.Name = "Benchmark Signer";
  options.Email = "bench@example.com";
  options.LegalWeight = "ses";
  norvanta::pdf::model::SignaturePosition position;
  position.PageNo = 1;
  position.Llx = 20;
  position.Lly = 20;
  position.Height = 60;
  auto prepared = norvanta::pdf::signing::AddPdfSignaturePrepare(input, options, position);
  if (!prepared) {
    std::cerr << "prepare: " << prepared.error().Text() << "\n";
    return 1;
  }
  const std::string signature =
      SignHash(norvanta::pdf::model::GetHash(prepared->Hashes, "SHA-256", "pades"), argv[3], argv[4]);
  if (signature.empty()) {
    std::cerr << "signing the hash failed\n";
    return 1;
  }
  auto done = norvanta::pdf::signing::AddPdfSignatureFinalize(norvanta::Context(), std::move(prepared->Document),
                                                              prepared->Span, nullptr, signature);
  if (!done) {
    std::cerr << "finalize: " << done.error().Text() << "\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary);
  output << done->rdbuf();
  return output ? 0 : 1;
}
