/*
 * Splits a compact JWS into its parts and verifies its signature with a key the caller supplies.
 * ParseCompactJWS only decodes and records what the header says; VerifyJWS decides what is
 * acceptable, first by algorithm, then by whether the key fits it, and finally by the signature
 * over the original encoded text. Whether the x5c certificates deserve trust is not decided here,
 * so the caller must establish that for the key it passes.
 */
#include "operations/erx/jws.hpp"

#include <memory>

#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <nlohmann/json.hpp>

#include "platform/encoding/base64.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::operations::erx {

namespace {

Result<std::string> DecodeJWSPart(std::string_view part, std::string_view name) {
  auto bytes = encoding::Base64Decode(part, encoding::kRawURLEncoding);
  if (!bytes) return Fail(Err::Wrap(fmt::format("compact JWS: {}", name), bytes.error()));
  // Line breaks are not part of the Base64url alphabet of a compact JWS.
  if (part.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(fmt::format("compact JWS: {}: line break in Base64url data", name));
  }
  return std::string(bytes->begin(), bytes->end());
}

// RSA and RSAPSS take the same kind of key and differ in the padding set by VerifyJWS.
enum class KeyFamily { EC, RSA, RSAPSS, Ed25519 };

struct Algorithm {
  std::string_view name;
  KeyFamily family;
  // A function rather than a digest pointer, because OpenSSL's digest getters cannot run at
  // compile time and the table is constexpr.
  const EVP_MD* (*digest)();
  std::string_view curve;   // EC: the group the key must be on
  std::size_t field_bytes;  // EC: length of r and of s
};

// Ed25519 does its own hashing, and OpenSSL expects a null digest for it.
const EVP_MD* NoDigest() { return nullptr; }

// The complete list of accepted algorithms; a name outside it, such as "none" or "HS256", is
// refused. ES512 has 66-byte fields because 521 bits do not fit in 65 bytes (520 bits).
constexpr Algorithm kAlgorithms[] = {
    {"ES256", KeyFamily::EC, EVP_sha256, "prime256v1", 32}, {"ES384", KeyFamily::EC, EVP_sha384, "secp384r1", 48},
    {"ES512", KeyFamily::EC, EVP_sha512, "secp521r1", 66},  {"RS256", KeyFamily::RSA, EVP_sha256, "", 0},
    {"RS384", KeyFamily::RSA, EVP_sha384, "", 0},           {"RS512", KeyFamily::RSA, EVP_sha512, "", 0},
    {"PS256", KeyFamily::RSAPSS, EVP_sha256, "", 0},        {"PS384", KeyFamily::RSAPSS, EVP_sha384, "", 0},
    {"PS512", KeyFamily::RSAPSS, EVP_sha512, "", 0},        {"EdDSA", KeyFamily::Ed25519, NoDigest, "", 0},
};

// The raw r || s form of JWS as DER ECDSA-Sig-Value.
Result<std::string> EcdsaRawToDer(std::string_view raw, std::size_t field_bytes) {
  // For ES256 this means exactly 64 bytes: r is bytes 0 to 31 and s is bytes 32 to 63.
  if (raw.size() != 2 * field_bytes) return Fail("ECDSA signature of the wrong length");
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(p, static_cast<int>(field_bytes), nullptr);
  BIGNUM* s = BN_bin2bn(p + field_bytes, static_cast<int>(field_bytes), nullptr);
  // ECDSA_SIG_set0 takes ownership of both numbers only on success, so a failure frees them here;
  // BN_free accepts null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return Fail("unable to read ECDSA signature");
  }
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which is released after the copy.
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return Fail("unable to encode ECDSA signature");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The algorithm name comes from the JWS itself, so it must agree with the key before it selects
// how to verify. A `break` leads to the shared key type error.
Status CheckKeyFits(const Algorithm& alg, EVP_PKEY* key) {
  int id = EVP_PKEY_get_base_id(key);
  switch (alg.family) {
    case KeyFamily::EC: {
      if (id != EVP_PKEY_EC) break;
      char group[64] = {};
      std::size_t length = 0;
      // ES256 with a key on "secp384r1" fails here, although both are EC.
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1 ||
          std::string_view(group, length) != alg.curve) {
        return Fail(fmt::format("algorithm {} does not fit the key's curve", alg.name));
      }
      return {};
    }
    case KeyFamily::RSA:
    case KeyFamily::RSAPSS:
      if (id == EVP_PKEY_RSA) return {};
      break;
    case KeyFamily::Ed25519:
      if (id == EVP_PKEY_ED25519) return {};
      break;
  }
  return Fail(fmt::format("algorithm {} does not fit the certificate's key type", alg.name));
}

}  // namespace

Result<CompactJWS> ParseCompactJWS(std::string_view text) {
  auto first = text.find('.');
  // For "a.b.c" the dots are at 1 and 3 and no third is found, so it passes; "a.b" lacks the
  // second dot and "a.b.c.d" has a third at 5, so both fail.
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return Fail("compact JWS format must have three parts");
  }
  CompactJWS jws;
  // The signature covers the encoded text, "a.b" of "a.b.c". It is kept as received because
  // encoding the decoded parts again could give different bytes.
  jws.signing_input = std::string(text.substr(0, second));
  auto header = NV_TRY(DecodeJWSPart(text.substr(0, first), "protected header"));
  auto payload = NV_TRY(DecodeJWSPart(text.substr(first + 1, second - first - 1), "payload"));
  auto signature = NV_TRY(DecodeJWSPart(text.substr(second + 1), "signature"));

  // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
  // next check catches it too.
  auto value = nlohmann::json::parse(header, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return Fail("compact JWS: protected header is not a JSON object");
  auto alg = value.find("alg");
  if (alg == value.end() || !alg->is_string()) return Fail("compact JWS: protected header has no \"alg\"");
  jws.alg = alg->get<std::string>();
  jws.has_crit = value.contains("crit");
  // A missing or null x5c leaves the list empty, which verifyEventCaChain refuses.
  if (auto x5c = value.find("x5c"); x5c != value.end() && !x5c->is_null()) {
    if (!x5c->is_array()) return Fail("compact JWS: \"x5c\" is not a list");
    for (const auto& entry : *x5c) {
      if (!entry.is_string()) return Fail("compact JWS: \"x5c\" entry is not a text");
      jws.x5c.push_back(entry.get<std::string>());
    }
  }
  jws.header = std::move(header);
  jws.payload = std::move(payload);
  jws.signature = std::move(signature);
  return jws;
}

Status VerifyJWS(const CompactJWS& jws, EVP_PKEY* key) {
  // RFC 7515 requires refusing critical parameters that are not understood, and none are handled
  // here.
  if (jws.has_crit) return Fail("JWS with critical header parameters is refused");
  const Algorithm* alg = nullptr;
  for (const auto& candidate : kAlgorithms) {
    if (candidate.name == jws.alg) alg = &candidate;
  }
  if (alg == nullptr) return Fail(fmt::format("JWS algorithm {} is refused", logs::Quote(jws.alg)));
  if (key == nullptr) return Fail("no key to verify the JWS with");
  NV_TRY(CheckKeyFits(*alg, key));

  std::string signature = jws.signature;
  if (alg->family == KeyFamily::EC) {
    auto der = NV_TRY(EcdsaRawToDer(jws.signature, alg->field_bytes));
    signature = std::move(der);
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Owned by `md`, so it is not freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, alg->digest(), nullptr, key) != 1) {
    return Fail("unable to start JWS verification");
  }
  // OpenSSL defaults to PKCS #1 v1.5 padding, which the RS algorithms use. PSS padding must be set
  // before the salt length, which is the digest's: 32 bytes for PS256.
  if (alg->family == KeyFamily::RSAPSS) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1) {
      return Fail("unable to start JWS verification");
    }
  }
  // The one-shot call is needed because Ed25519 cannot be fed in pieces. It returns 0 for a
  // mismatch and may be negative on error, so only 1 passes.
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(jws.signing_input.data()), jws.signing_input.size());
  if (ok != 1) return Fail("JWS signature does not verify with the certificate's key");
  return {};
}

}  // namespace norvanta::operations::erx
