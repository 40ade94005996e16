// Compact JWS verification: each accepted algorithm verifies with a key of its own type, and an
// algorithm that does not fit the key, or that is refused outright, fails.
#include "operations/erx/jws.hpp"

#include <gtest/gtest.h>

#include "support/erx_test_support.hpp"

namespace norvanta::operations::erx {
namespace {

using namespace norvanta::erx_test;

// A signature over `input` as JWS writes it for `alg` (EC signatures as r || s).
std::string Sign(const Key& key, std::string_view alg, std::string_view input) {
  if (alg == "ES256") return SignES256(key, input);
  const EVP_MD* digest = alg == "EdDSA" ? nullptr : alg.ends_with("384") ? EVP_sha384() : EVP_sha256();
  return DigestSign(key, digest, input, alg.starts_with("PS"));
}

TEST(JWS, AlgorithmMustFitTheKey) {
  Key ec = NewECKey();
  Key rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  Key ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  struct Case {
    const char* alg;
    Key signer;
    Key verifier;
    bool ok;
  };
  const Case cases[] = {
      {"ES256", ec, ec, true},          {"RS256", rsa, rsa, true},
      {"PS256", rsa, rsa, true},        {"RS384", rsa, rsa, true},
      {"EdDSA", ed, ed, true},          {"RS256", rsa, ec, false},
      {"PS256", rsa, ed, false},        {"EdDSA", ed, rsa, false},
      {"ES256", ec, NewECKey(), false}, {"ES256", ec, NewECKey("P-384"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    std::string text = MakeJWS(c.alg, {}, "payload", [&](std::string_view in) { return Sign(c.signer, c.alg, in); });
    auto jws = ParseCompactJWS(text);
    ASSERT_TRUE(jws) << jws.error().Text();
    EXPECT_EQ(jws->payload, "payload");
    EXPECT_EQ(static_cast<bool>(VerifyJWS(*jws, c.verifier.get())), c.ok);
  }
}

TEST(JWS, RefusedForms) {
  Key ec = NewECKey();
  std::string header = B64URL(R"({"alg":"ES256","crit":["exp"],"exp":1})");
  std::string input = header + "." + B64URL("payload");
  auto crit = ParseCompactJWS(input + "." + B64URL(SignES256(ec, input)));
  ASSERT_TRUE(crit);
  EXPECT_FALSE(VerifyJWS(*crit, ec.get()));

  for (const char* text : {"", "a.b", "a.b.c.d", "!!.e30.", "e30.e30."}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseCompactJWS(text));  // not three parts, bad Base64url, or no "alg"
  }
}

}  // namespace
}  // namespace norvanta::operations::erx
