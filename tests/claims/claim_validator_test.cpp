/*
 * Checks claim signatures against a file hash with real secp256k1 signatures made from the scalars
 * 1, 2 and 3, so the expected addresses are fixed constants. The builders return unsigned JSON
 * documents, Sign completes them, a case may then alter the result, and Validate parses it and
 * runs a fresh validator over it. In the ValidateSignatures tests key 1 makes the claims, key 2 is
 * the root for identity claims and key 3 is the stranger. The order of steps matters: an edit
 * before Sign goes into what is signed, while an edit after it shows how the validator reacts to a
 * document that no longer fits its signature.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>
#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "claims/validator/address.hpp"
#include "claims/validator/claim_validator.hpp"
#include "log_capture.hpp"
#include "platform/crypto/keccak.hpp"
#include "support/claim_fixtures.hpp"

namespace norvanta::claims::validator {
namespace {

using claim::Claim;
using nlohmann::json;
using test::Key;
using test::SecretKey;
using test::Sign;
using test::SignDigest;
using test::SigningContext;

const std::string kV1(claim::kSchemaClaimV1);
const std::string kV2(claim::kSchemaClaimV2);
const std::string kEnc(claim::kSchemaEncryptedClaimV1);
const std::string kIdSchema(claim::kSchemaIdClaimV1);
const std::string kFileHash = "0x9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Well-known addresses of the secret scalars 1, 2 and 3.
const std::string kAddress1 = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
const std::string kAddress2 = "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF";
const std::string kAddress3 = "0x6813Eb9362372EEF6200f3b1dbC3f819671cBA69";

// The result has no signatureValue yet, so it must go through Sign before it can validate. The
// creator is a free parameter, which lets a test name an address other than that of the signing
// key.
json ClaimDoc(const std::string& creator) {
  return json{{"@context", kV2},
              {"@id", "cert:hash:" + kFileHash},
              {"scope", "register"},
              {"level", "QES"},
              {"jurisdiction", "eIDAS"},
              {"exp", {{"value", 1893456000}}},
              {"proof", {{"type", "ECDSA"}, {"creator", creator}, {"nonce", "n"}}}};
}

// The address in the id is the one the identity claim is about, and the creator is the one said to
// have signed it. Keeping the two apart lets a test break either binding alone.
json IdClaimDoc(const std::string& id_address, const std::string& creator) {
  return json{{"@context", kIdSchema}, {"@id", "cert:addr:" + id_address},
              {"name", "Ann Example"}, {"name_verified", true},
              {"verifiedBy", "Root"},  {"proof", {{"type", "ECDSA"}, {"creator", creator}}}};
}

// The document must be one that Claim::FromJSON accepts, because the claim is dereferenced right
// after parsing. The root defaults to the address of key 2; it matters only to claims that carry
// identity claims.
SignatureValidation Validate(const json& doc, const std::string& root = kAddress2,
                             const std::string& file_hash = kFileHash) {
  auto claim = Claim::FromJSON(doc);
  EXPECT_TRUE(claim.has_value());
  DefaultClaimValidator validator({kV1, kV2, kEnc}, root);
  return validator.ValidateSignatures(Context(), file_hash, *claim);
}

TEST(SignerAddress, KnownKeysGiveTheirChecksummedAddresses) {
  struct Case {
    std::uint8_t scalar;
    const std::string* address;
  } cases[] = {{1, &kAddress1}, {2, &kAddress2}, {3, &kAddress3}};
  for (const auto& c : cases) {
    secp256k1_pubkey pubkey;
    Key key = SecretKey(c.scalar);
    ASSERT_EQ(secp256k1_ec_pubkey_create(SigningContext(), &pubkey, key.data()), 1);
    std::array<std::uint8_t, 65> point{};
    std::size_t len = point.size();
    // The uncompressed form takes 65 bytes: one format byte, then X and Y with 32 bytes each.
    secp256k1_ec_pubkey_serialize(SigningContext(), point.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    // The address is made from the 64 coordinate bytes alone, so data() + 1 steps over the format
    // byte.
    EXPECT_EQ(ChecksumAddress(std::span<const std::uint8_t, 64>(point.data() + 1, 64)), *c.address);

    // Reaches the address by a second way, from a signature and its digest without the public key.
    // Both ways must end at the same constant, letter case included.
    crypto::Digest256 digest = crypto::Keccak256("message");
    auto recovered = RecoverAddress(Context(), digest, SignDigest(key, digest));
    ASSERT_TRUE(recovered.has_value()) << recovered.error().Text();
    EXPECT_EQ(*recovered, *c.address);
  }
}

// The signature has 65 bytes: R in 0 to 31, S in 32 to 63 and the recovery code V in byte 64. Each
// variant below changes one of these parts of a good signature over the same digest.
TEST(SignerAddress, RecoveryCodesAndSignatureForms) {
  Key key = SecretKey(1);
  crypto::Digest256 digest = crypto::Keccak256("message");
  auto sig = SignDigest(key, digest);

  // V with bit 2 set carries the same recovery code.
  auto with_bit2 = sig;
  // Recovery codes run from 0 to 3, so setting bit 2 turns 0 into 4 or 1 into 5 and leaves the two
  // low bits as they were.
  with_bit2[64] = static_cast<std::uint8_t>(sig[64] | 4);
  EXPECT_EQ(RecoverAddress(Context(), digest, with_bit2).value_or(""), kAddress1);

  // The high-S twin (S' = n - S with the other Y parity) recovers the same key.
  auto high_s = sig;
  // Negates S in place modulo the group order; S starts at byte 32. The call returns 1 only if S
  // is a valid scalar, neither zero nor too large.
  ASSERT_EQ(secp256k1_ec_seckey_negate(SigningContext(), high_s.data() + 32), 1);
  // Negating S belongs to the mirrored curve point, so the parity bit must flip with it: 0 becomes
  // 1 and 1 becomes 0. Without the flip another key would be recovered.
  high_s[64] = static_cast<std::uint8_t>(sig[64] ^ 1);
  EXPECT_EQ(RecoverAddress(Context(), digest, high_s).value_or(""), kAddress1);

  struct Bad {
    const char* name;
    std::vector<std::uint8_t> signature;
  };
  auto v27 = sig;
  // Codes 0 and 1 become 27 and 28, the form with an added offset, which RecoverAddress must
  // refuse and not translate.
  v27[64] = static_cast<std::uint8_t>(27 + sig[64]);
  auto v8 = sig;
  // With bit 2 allowed the accepted codes end at 7, so 8 is the first value beyond them.
  v8[64] = 8;
  auto zero_r = sig;
  std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
  auto r_overflow = sig;
  // 32 bytes of 0xff exceed the group order n, so this R is out of range at the upper end, as zero
  // is at the lower end.
  std::fill(r_overflow.begin(), r_overflow.begin() + 32, 0xff);
  const Bad bad[] = {
      {"V 27/28", {v27.begin(), v27.end()}},         {"V 8", {v8.begin(), v8.end()}},
      {"R zero", {zero_r.begin(), zero_r.end()}},    {"R not below n", {r_overflow.begin(), r_overflow.end()}},
      {"64 bytes", {sig.begin(), sig.begin() + 64}}, {"empty", {}},
  };
  for (const auto& b : bad) {
    auto result = RecoverAddress(Context(), digest, b.signature);
    ASSERT_FALSE(result.has_value()) << b.name;
    EXPECT_TRUE(result.error().Text().starts_with("invalid signature")) << b.name << ": " << result.error().Text();
  }
}

TEST(ValidateSignatures, AcceptsAClaimSignedByItsCreator) {
  json doc = ClaimDoc(kAddress1);
  Sign(doc, SecretKey(1));
  auto result = Validate(doc);
  EXPECT_FALSE(result.encrypted);
  EXPECT_FALSE(result.error) << result.error.Text();

  // The id comparison ignores letter case.
  json upper = ClaimDoc(kAddress1);
  // Set before signing, so the signature is made over the upper-case id and only the comparison
  // with the file hash is put to the test. The 0X prefix is upper-case as well.
  upper["@id"] = "CERT:HASH:0X9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  Sign(upper, SecretKey(1));
  EXPECT_FALSE(Validate(upper).error);

  // Upper-case hex digits in the signature value are accepted.
  json upper_sig = doc;
  std::string value = upper_sig["proof"]["signatureValue"];
  // Only the letters a to f change, so the text still decodes to the same 65 bytes.
  std::transform(value.begin(), value.end(), value.begin(), ::toupper);
  upper_sig["proof"]["signatureValue"] = value;
  EXPECT_FALSE(Validate(upper_sig).error);
}

TEST(ValidateSignatures, ValidationLeavesTheClaimUnchangedAndRepeats) {
  json doc = ClaimDoc(kAddress1);
  doc["metadata"] = {{"filename", "a.pdf"}};
  Sign(doc, SecretKey(1));
  auto claim = Claim::FromJSON(doc);
  ASSERT_TRUE(claim.has_value());
  // This is a copy, not a reference, so a change made to the claim during validation would show in
  // the last comparison.
  const json before = claim->Document();
  // The schema list is empty here, and a V2 claim is still expected to pass.
  DefaultClaimValidator validator({}, kAddress2);
  EXPECT_FALSE(validator.ValidateSignatures(Context(), kFileHash, *claim).error);
  EXPECT_FALSE(validator.ValidateSignatures(Context(), kFileHash, *claim).error);
  EXPECT_EQ(claim->Document(), before);
}

TEST(ValidateSignatures, RefusesClaimsThatDoNotCheckOut) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;  // applied after signing
    std::string error_prefix;
  };
  // Changed content ends in the same message as a changed creator: recovery over another hash
  // still yields an address, just not that of the creator. The creator is compared exactly, so the
  // lower-case spelling of the right address is refused too.
  const Case cases[] = {
      {"other file hash", [](json& d) { d["@id"] = "cert:hash:0x01"; }, "claim ID doesn't match file hash"},
      {"lower-case creator", [](json& d) { d["proof"]["creator"] = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"; },
       "proof's created doesn't match issuer address"},
      {"other creator", [](json& d) { d["proof"]["creator"] = kAddress3; },
       "proof's created doesn't match issuer address"},
      {"changed content", [](json& d) { d["scope"] = "revoke"; }, "proof's created doesn't match issuer address"},
      {"0x prefix",
       [](json& d) { d["proof"]["signatureValue"] = "0x" + d["proof"]["signatureValue"].get<std::string>(); },
       "encoding/hex: invalid byte: U+0078 'x'"},
      {"V 27/28",
       [](json& d) {
         // The value has 130 hex digits, 64 each for R and S, so V starts at index 128. "00"
         // becomes "1b", which is 27, and otherwise "1c", which is 28, is written.
         std::string v = d["proof"]["signatureValue"];
         v.replace(128, 2, v.substr(128) == "00" ? "1b" : "1c");
         d["proof"]["signatureValue"] = v;
       },
       "invalid signature"},
      {"no proof", [](json& d) { d.erase("proof"); }, "invalid signature"},
      {"proof of another type only", [](json& d) { d["proof"]["type"] = "RSA"; },
       "proof's created doesn't match issuer address"},
      {"wrong typed member", [](json& d) { d["note"] = 5; }, "json: ClaimV2.note: expected a text"},
      {"typed proof member", [](json& d) { d["proof"]["nonce"] = 5; }, "json: Proof.nonce: expected a text"},
  };
  for (const auto& c : cases) {
    // Each case needs a newly signed document, because change edits it in place.
    json doc = ClaimDoc(kAddress1);
    Sign(doc, SecretKey(1));
    c.change(doc);
    auto result = Validate(doc);
    EXPECT_FALSE(result.encrypted) << c.name;
    ASSERT_TRUE(result.error) << c.name;
    EXPECT_TRUE(result.error.Text().starts_with(c.error_prefix)) << c.name << ": " << result.error.Text();
  }
}

TEST(ValidateSignatures, ProofArraysUseTheFirstECDSAProof) {
  json doc = ClaimDoc(kAddress1);
  // The right ECDSA proof stands between a proof of another type and an ECDSA proof naming key 3.
  // Taking the first entry or the last one would compare against the wrong proof.
  doc["proof"] = json::array({{{"type", "QES-eIDAS"}, {"signatureValue", "pkcs7"}},
                              {{"type", "ECDSA"}, {"creator", kAddress1}},
                              {{"type", "ECDSA"}, {"creator", kAddress3}}});
  Sign(doc, SecretKey(1));
  EXPECT_FALSE(Validate(doc).error);
}

// The claim text cannot be decoded and there is no proof, so the cases with a matching id pass
// only if neither is looked at. The encrypted flag must be set even when the id check fails.
TEST(ValidateSignatures, EncryptedClaimsAreCheckedForTheirIdOnly) {
  struct Case {
    // Held as json and not as a string, so that a case can give the number 5 as its id.
    json id;
    std::string error;
  } cases[] = {
      {"cert:hash:" + kFileHash, ""},
      {"Cert:Hash:" + kFileHash.substr(0, 2) + "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", ""},
      {"cert:hash:0x01", "claim ID doesn't match file hash"},
      {5, "missing valid id field"},
  };
  for (const auto& c : cases) {
    json doc = {{"@context", kEnc}, {"@id", c.id}, {"claim", "not even base64"}, {"algorithm", "ECIES"}};
    auto result = Validate(doc);
    EXPECT_TRUE(result.encrypted) << c.id;
    EXPECT_EQ(result.error.Text(), c.error) << c.id;
  }
}

// A claim by key 1 with an identity claim about key 1, signed by the root key 2.
json ClaimWithIdClaim(json id_claim, const Key& id_signer = SecretKey(2)) {
  // The identity claim is signed before it is embedded, so the outer signature is made over the
  // finished document. It was passed by value, which leaves the caller's copy unsigned.
  Sign(id_claim, id_signer);
  json doc = ClaimDoc(kAddress1);
  doc["idclaims"] = json::array({id_claim});
  Sign(doc, SecretKey(1));
  return doc;
}

TEST(ValidateSignatures, AcceptsAnIdentityClaimSignedByTheRootKey) {
  EXPECT_FALSE(Validate(ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress2))).error);
  // The binding ignores letter case on both sides.
  EXPECT_FALSE(Validate(ClaimWithIdClaim(IdClaimDoc("0X7E5F4552091A69125D5DFCB7B8C2659029395BDF", kAddress2))).error);
  // An empty list asks for no identity check.
  json doc = ClaimDoc(kAddress1);
  doc["idclaims"] = json::array();
  Sign(doc, SecretKey(1));
  EXPECT_FALSE(Validate(doc).error);
}

TEST(ValidateSignatures, RefusesIdentityClaimsThatDoNotCheckOut) {
  struct Case {
    const char* name;
    json doc;
    std::string root;
    bool invalid_signature;  // else compare the text
    std::string error;
  };
  json two = ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress2));
  two["idclaims"].push_back(two["idclaims"][0]);
  json not_signed = ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress2));
  // Removed after both signatures were made, so the proof still names the root but has nothing to
  // recover an address from.
  not_signed["idclaims"][0]["proof"].erase("signatureValue");
  // An identity claim under a schema that has no unsigned hash (so it cannot be signed).
  json wrong_schema = ClaimDoc(kAddress1);
  wrong_schema["idclaims"] = json::array({IdClaimDoc(kAddress1, kAddress2)});
  wrong_schema["idclaims"][0]["@context"] = kEnc;
  Sign(wrong_schema, SecretKey(1));
  // The root key is compared letter for letter: its lower-case spelling refuses an identity claim
  // that key 2 did sign, although the address in the id is matched without regard to case.
  // Signature and named creator must both belong to the root; the two cases with kAddress3 as
  // creator break one or both.
  const Case cases[] = {
      {"two identity claims", two, kAddress2, false, "too many id claims"},
      {"about another key", ClaimWithIdClaim(IdClaimDoc(kAddress3, kAddress2)), kAddress2, true, ""},
      {"signed by root, naming another creator", ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress3)), kAddress2, true,
       ""},
      {"signed by its creator, not the root", ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress3), SecretKey(3)),
       kAddress2, true, ""},
      {"empty root key", ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress2)), "", true, ""},
      {"lower-case root key", ClaimWithIdClaim(IdClaimDoc(kAddress1, kAddress2)),
       "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf", true, ""},
      {"identity claim without signature", not_signed, kAddress2, false, "invalid signature"},
      {"identity claim of a foreign schema", wrong_schema, kAddress2, false, "unsupported claim schema: " + kEnc},
  };
  for (const auto& c : cases) {
    auto result = Validate(c.doc, c.root);
    ASSERT_TRUE(result.error) << c.name;
    if (c.invalid_signature) {
      EXPECT_TRUE(errors::Is(result.error, ErrInvalidSignature)) << c.name << ": " << result.error.Text();
    } else {
      EXPECT_EQ(result.error.Text(), c.error) << c.name;
      // The text can read "invalid signature" without the error being ErrInvalidSignature, so both
      // branches test the identity of the error. Callers can thus tell a failed binding from a
      // malformed identity claim.
      EXPECT_FALSE(errors::Is(result.error, ErrInvalidSignature)) << c.name;
    }
  }
  // Without identity claims the root key plays no part.
  json plain = ClaimDoc(kAddress1);
  Sign(plain, SecretKey(1));
  EXPECT_FALSE(Validate(plain, "").error);
}

TEST(ValidateSignatures, RecordsOfAValidationCarryTheFileHash) {
  json doc = ClaimDoc(kAddress1);
  Sign(doc, SecretKey(1));
  // Changed after signing, so recovery succeeds and validation gets as far as comparing the
  // creator.
  doc["proof"]["creator"] = kAddress3;
  test::LogCapture capture;
  ASSERT_TRUE(Validate(doc).error);
  std::vector<std::string> messages;
  for (const auto& record : capture.Records()) {
    // Records without this attribute are passed over. Those that have it must match the list below
    // in number and order.
    bool has_hash = std::any_of(record.attrs.begin(), record.attrs.end(), [](const logs::Attr& a) {
      return a.key == "file_hash" && a.value.Text() == kFileHash;
    });
    if (has_hash) messages.push_back(record.message);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Attempt to validate claim for file hash", "Checking creator & issuer address",
                                      "Proof's creator doesn't match issuer address"}));
}

// Records come from the claim (schema, hashing, views), the signer recovery and the validator;
// each must reach the handler with the caller's context, which carries the request's trace.
TEST(ValidateSignatures, RecordsAreLoggedWithTheRequestContext) {
  const ContextKey key{nullptr, "request"};
  const Context request = Context().WithValue(key, std::string("r-1"));
  json other_creator = ClaimDoc(kAddress1);
  Sign(other_creator, SecretKey(1));
  other_creator["proof"]["creator"] = kAddress3;
  json bad_recovery = ClaimDoc(kAddress1);
  Sign(bad_recovery, SecretKey(1));
  // Keeps the 128 hex digits of R and S and sets V to 1b, which is 27 and thus no accepted
  // recovery code.
  bad_recovery["proof"]["signatureValue"] =
      bad_recovery["proof"]["signatureValue"].get<std::string>().substr(0, 128) + "1b";
  json numeric_schema = ClaimDoc(kAddress1);
  numeric_schema["@context"] = 5;
  for (const json& doc : {other_creator, bad_recovery, numeric_schema}) {
    auto claim = Claim::FromJSON(doc);
    ASSERT_TRUE(claim.has_value());
    DefaultClaimValidator validator({kV1, kV2, kEnc}, kAddress2);
    // Started after parsing and anew for each document, so the records are those of a single
    // ValidateSignatures call.
    test::LogCapture capture;
    ASSERT_TRUE(validator.ValidateSignatures(request, kFileHash, *claim).error) << doc.dump();
    const auto records = capture.Records();
    const auto contexts = capture.Contexts();
    // Without this check an empty capture would pass, as the loop below would have nothing to look
    // at.
    ASSERT_FALSE(records.empty());
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Contexts run parallel to the records, so index i refers to the same log call in both. The
      // pointer is null if the context lacks the key.
      const std::string* value = contexts[i].ValueAs<std::string>(key);
      EXPECT_TRUE(value != nullptr && *value == "r-1") << records[i].message;
    }
  }
}

}  // namespace
}  // namespace norvanta::claims::validator
