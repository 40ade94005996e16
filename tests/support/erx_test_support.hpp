#pragma once
// Test helpers of the prescription tests: a PKI made with OpenSSL at test time (EC P-256 keys, a
// root, intermediates and leaves with chosen validity periods and key identifiers), compact JWS
// signed with its keys, event logs chained and signed as the service writes them, stored-document
// chunks, and an API client aimed at the fake service.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fake/fake_service.hpp"
#include "operations/erx/event.hpp"
#include "platform/api/client.hpp"
#include "platform/config/config.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/bytes.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::erx_test {

using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

inline Key NewECKey(const char* curve = "P-256") { return Key(EVP_EC_gen(curve), EVP_PKEY_free); }

inline std::time_t UTC(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return timegm(&tm);
}

struct CertSpec {
  std::string common_name{};
  bool ca = false;
  std::time_t not_before = UTC(2020, 1, 1);
  std::time_t not_after = UTC(2040, 1, 1);
  std::string subject_key_id = "hash";  // or hex digits "AB:CD:..."
  std::string extended_key_usage{};     // e.g. "serverAuth" or "clientAuth"; empty: none
  long serial = 1;
};

inline void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3{};
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` issued by `issuer` with `issuer_key` (self-signed when issuer is null).
inline Cert MakeCert(const CertSpec& spec, const Key& key, const Cert& issuer, const Key& issuer_key) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Health Network"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.common_name.c_str()),
                             -1, -1, 0);
  X509_set_subject_name(cert.get(), name);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer.get()) : name);
  X509_NAME_free(name);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.not_before);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.not_after);
  X509_set_pubkey(cert.get(), key.get());
  X509* issuer_cert = issuer ? issuer.get() : cert.get();
  AddExtension(cert.get(), issuer_cert, NID_subject_key_identifier, spec.subject_key_id);
  AddExtension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (spec.ca) {
    AddExtension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,digitalSignature");
  }
  if (!spec.extended_key_usage.empty()) {
    AddExtension(cert.get(), issuer_cert, NID_ext_key_usage, spec.extended_key_usage);
  }
  X509_sign(cert.get(), (issuer_key ? issuer_key : key).get(), EVP_sha256());
  return cert;
}

inline std::string DER(const Cert& cert) {
  unsigned char* out = nullptr;
  int length = i2d_X509(cert.get(), &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
  OPENSSL_free(out);
  return der;
}

// What `write` puts into a memory BIO.
template <class Write>
std::string WrittenToBIO(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

inline std::string PEM(const Cert& cert) {
  return WrittenToBIO([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
}

inline std::string PublicKeyPEM(const Key& key) {
  return WrittenToBIO([&](BIO* bio) { PEM_write_bio_PUBKEY(bio, key.get()); });
}

inline std::string B64(std::string_view bytes) { return encoding::Base64Encode(encoding::AsBytes(bytes)); }
inline std::string B64URL(std::string_view bytes) {
  return encoding::Base64Encode(encoding::AsBytes(bytes), encoding::kRawURLEncoding);
}

// DER ECDSA signature of the SHA-256 digest of `data` (or of a given 32-byte digest).
inline std::string SignDigestDER(const Key& key, std::string_view digest) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY_sign_init(ctx.get());
  std::size_t length = 0;
  const auto* d = reinterpret_cast<const unsigned char*>(digest.data());
  EVP_PKEY_sign(ctx.get(), nullptr, &length, d, digest.size());
  std::string sig(length, '\0');
  EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length, d, digest.size());
  sig.resize(length);
  return sig;
}

// A signature of `input` with `key` over the digest `md` (none for Ed25519); `pss` chooses
// RSA-PSS padding with a salt as long as the digest.
inline std::string DigestSign(const Key& key, const EVP_MD* md, std::string_view input, bool pss = false) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get());
  if (pss) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  std::size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  EVP_DigestSign(ctx.get(), nullptr, &length, in, input.size());
  std::string sig(length, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length, in, input.size());
  sig.resize(length);
  return sig;
}

// ES256 signature in the JWS form (r || s, 32 bytes each).
inline std::string SignES256(const Key& key, std::string_view input) {
  std::string der = DigestSign(key, EVP_sha256(), input);
  std::size_t length = der.size();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

inline std::string HMACSHA256(std::string_view secret, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// A compact JWS over `payload` with the given header algorithm and certificate chain; the
// signature is made by `sign` over the signing input.
template <class Sign>
std::string MakeJWS(std::string_view alg, const std::vector<Cert>& chain, std::string_view payload, Sign sign) {
  std::string header = std::string(R"({"alg":")") + std::string(alg) + R"(","x5c":[)";
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) header += ",";
    header += "\"" + B64(DER(chain[i])) + "\"";
  }
  header += "]}";
  std::string input = B64URL(header) + "." + B64URL(payload);
  return input + "." + B64URL(sign(input));
}

// Links, hashes and signs the events the way the service writes its log: each event's parent
// hash is the chain hash before it, its signature an ES256 JWS over its signature payload with
// the chain in "x5c", its chain hash taken with the signature in place.
inline void ChainAndSign(std::vector<operations::erx::Event>& events, const std::vector<Cert>& chain, const Key& key) {
  std::string previous;
  for (auto& e : events) {
    e.ParentHash = previous;
    e.ChainHash.clear();
    e.Signature.clear();
    std::string payload = e.hashToSignaturePayload().value();
    e.Signature = MakeJWS("ES256", chain, payload, [&](std::string_view in) { return SignES256(key, in); });
    e.ChainHash = e.hashForVerification().value();
    previous = e.ChainHash;
  }
}

// One record of the stored-document chunk framing ("NVT", version 1, big-endian length).
inline std::string Chunk(std::string_view data) {
  std::string out = "NVT";
  out.push_back('\x01');
  auto n = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + std::string(data);
}

// An API client whose main and partner bases are the fake service's.
inline std::shared_ptr<api::Client> FakeServiceClient(const fake::FakeService& fake, std::string authorization = {}) {
  api::ClientParams params;
  params.BaseURL = fake.Url(fake::Base::Api);
  params.JEVBaseURL = fake.Url(fake::Base::Partner);
  params.AuthHeader = std::move(authorization);
  params.Timeout = test_support::kFarDeadline;
  params.UserAgent = config::GetUserAgent("");
  return api::NewClient(params);
}

}  // namespace norvanta::erx_test
