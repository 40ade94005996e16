#pragma once
// The signing side of the fake service: a self-signed EC signer made with openssl at test time
// whose detached CMS signatures carry the digest the service was handed as their message
// digest, so that poppler's pdfsig finds signed outputs valid. Tests that use it link OpenSSL
// and support/external_tool.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/external_tool.hpp"

namespace norvanta::test_support {

class TestSigner {
 public:
  TestSigner() {
    auto made = RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", (dir_.Path() / "key.pem").string(), "-out",
                         (dir_.Path() / "cert.pem").string(), "-days", "2", "-subj", "/CN=Test Signer"});
    EXPECT_EQ(made.status, 0) << made.errors;
    std::unique_ptr<BIO, decltype(&BIO_free)> c(BIO_new_file((dir_.Path() / "cert.pem").c_str(), "r"), &BIO_free);
    cert_.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<BIO, decltype(&BIO_free)> k(BIO_new_file((dir_.Path() / "key.pem").c_str(), "r"), &BIO_free);
    key_.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
  }

  // Base64 of the DER signature over a "0x"-prefixed SHA-512 digest.
  std::string SignSha512(const std::string& prefixed_hex) const {
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_CADES;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), &CMS_ContentInfo_free);
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert_.get(), key_.get(), EVP_sha512(), flags);
    EXPECT_NE(si, nullptr);
    CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1);
    auto digest = encoding::HexDecode(prefixed_hex.substr(2));
    EXPECT_TRUE(digest);
    CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest->data(),
                                static_cast<int>(digest->size()));
    EXPECT_EQ(CMS_SignerInfo_sign(si), 1) << ERR_error_string(ERR_get_error(), nullptr);
    unsigned char* out = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &out);
    std::vector<std::uint8_t> der(out, out + size);
    OPENSSL_free(out);
    return encoding::Base64Encode(der);
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<X509, decltype(&X509_free)> cert_{nullptr, &X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// pdfsig's verdict on a signed PDF: every signature valid and the last one over the whole file.
inline void ExpectValidSignature(const std::string& pdf) {
  ScratchDir dir;
  auto run = RunTool({"pdfsig", dir.Put("signed.pdf", pdf).string()});
  EXPECT_NE(run.output.find("Signature Validation: Signature is Valid."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Total document signed"), std::string::npos) << run.output;
}

}  // namespace norvanta::test_support
