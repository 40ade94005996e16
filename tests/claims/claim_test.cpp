/*
 * Pins down how a claim's JSON document is parsed, brought into canonical text and hashed, and how
 * its proof and identity claims are read back. JSON text goes through a parse helper into a claim,
 * and the digests of fixed documents are compared with values worked out outside the code under
 * test. Copies of a claim share one document, and the full hash rewrites that document while the
 * unsigned hash leaves it alone. The order of calls and the way a document is saved for comparison
 * therefore matter in these tests.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/canonical_json.hpp"
#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::claims::claim {
namespace {

using nlohmann::json;

// Held as std::string so that the fixtures below can join them to raw literals with +. They must
// stay above the fixtures, because namespace-scope objects in one source file are initialized in
// order of definition.
const std::string kV1(kSchemaClaimV1);
const std::string kV2(kSchemaClaimV2);
const std::string kEnc(kSchemaEncryptedClaimV1);
const std::string kId(kSchemaIdClaimV1);

// A failed parse is recorded but doesn't stop the test: ASSERT macros can't be used in a function
// that returns a value, so the caller goes on with a default Claim.
Claim MustParse(const std::string& text) {
  auto claim = Claim::Parse(text);
  EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().Text());
  return claim ? *claim : Claim();
}

// A claim v1 with metadata, no "exp", and text and numbers that exercise the canonical rules.
const std::string kFixtureA = R"({"@context":")" + kV1 + R"(","@id":"cert:hash:0x3f2a","scope":"register",
  "level":"QES","jurisdiction":"eIDAS","note":"Vertrag <Ä&/> \u001f",
  "hashes":[{"algorithm":"Keccak256","value":"0x3f2a"}],"metadata":{"filename":"a.pdf","tags":["x"]},
  "proof":{"type":"ECDSA","creator":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf","nonce":"n1","signatureValue":"ab"},
  "ref":"r-1","weight":1.5,"count":120,"big":1e21,"tiny":-0.001})";

// The canonical text of fixture A after Hash, written out by hand.
const std::string kFixtureAHashedText =
    R"({"@context":")" + kV1 +
    R"(","@id":"cert:hash:0x3f2a","big":1000000000000000000000,"count":120,"exp":{"value":0},)"
    R"("hashes":[{"algorithm":"Keccak256","value":"0x3f2a"}],"jurisdiction":"eIDAS","level":"QES",)"
    R"("note":"Vertrag <Ä&/> \u001F","proof":{"creator":"0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",)"
    R"("nonce":"n1","signatureValue":"ab","type":"ECDSA"},"ref":"r-1","scope":"register","tiny":-1.0E-3,)"
    R"("weight":1.5E0})";

// A claim v2 with a null "exp", an attached identity claim and a proof array with a number.
const std::string kFixtureB = R"({"@context":")" + kV2 + R"(","@id":"cert:hash:0x3f2a","exp":null,"scope":"revoke",
  "idclaims":[{"@context":")" +
                              kId +
                              R"(","@id":"cert:addr:0xabc","name":"A","proof":{"type":"ECDSA","signatureValue":"cd"}}],
  "proof":[{"type":"ECDSA","signatureValue":"ef"},5]})";

// An encrypted claim without "algorithm" and "claim", with metadata that Hash keeps.
const std::string kFixtureC =
    R"({"@context":")" + kEnc + R"(","@id":"cert:hash:0x3f2a","metadata":{"filename":"kept.pdf"}})";

// Expected digests, computed from the hand-written canonical texts with a separate Keccak-256
// implementation (a plain Python transcription of the permutation).
constexpr const char* kFixtureAHash = "0xebf0d1ff1694eac35dd583b3d9f4484104d809cc509df121d6dd3c9ba2a66439";
// The unsigned digests have no "0x" because HashUnsigned gives raw bytes that the test turns into
// hex, while Hash gives text with the prefix. Fixture C has none, since HashUnsigned refuses the
// encrypted schema.
constexpr const char* kFixtureAUnsigned = "c39c0d892f957c5fce14fb9397c48905c3109405d4f838a34af35feb361eee1f";
constexpr const char* kFixtureBHash = "0x227b64fb882cb8784878bb6c76eabbb0c51cc404498deb27c284f4ef67f64448";
constexpr const char* kFixtureBUnsigned = "df2bee98e00658b9ee88d4263dd4a75d2be3e9c024a156b008ab082504eafc08";
constexpr const char* kFixtureCHash = "0xf2d7faa85d5f341f1b0ac0b410a9b2683bca7a8ba9342413e04241f6df3f4d90";

TEST(ClaimHash, FixtureHashesMatchAnIndependentComputation) {
  struct Case {
    const std::string* text;
    const char* hash;
  } cases[] = {{&kFixtureA, kFixtureAHash}, {&kFixtureB, kFixtureBHash}, {&kFixtureC, kFixtureCHash}};
  for (const auto& c : cases) {
    Claim claim = MustParse(*c.text);
    auto hash = claim.Hash(Context());
    ASSERT_TRUE(hash.has_value()) << hash.error().Text();
    EXPECT_EQ(*hash, c.hash);
    // The second call works on the document the first one already changed. For fixture A,
    // "metadata" is gone and "exp" is filled in by then, so those changes must have no further
    // effect when repeated.
    auto again = claim.Hash(Context());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, c.hash) << "a second Hash must give the same value";
  }
}

TEST(ClaimHash, ChangesTheSharedDocumentOfAClaimV1) {
  Claim claim = MustParse(kFixtureA);
  // The copy shares the document with the original. It is never hashed itself, yet it must show
  // what hashing the other one did.
  Claim other_holder = claim;
  ASSERT_TRUE(claim.Hash(Context()).has_value());
  EXPECT_FALSE(other_holder.Document().contains("metadata"));
  EXPECT_EQ(other_holder.Document()["exp"], json({{"value", 0}}));
  // Comparing the whole text also checks the canonical form: members sorted by name, 1e21 written
  // out as an integer, 1.5 as 1.5E0, -0.001 as -1.0E-3, and the control character escaped with
  // upper-case hex.
  auto text = CanonicalJSON(other_holder.Document());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kFixtureAHashedText);
}

TEST(ClaimHash, KeepsANullExpAndEncryptedMetadata) {
  Claim b = MustParse(kFixtureB);
  ASSERT_TRUE(b.Hash(Context()).has_value());
  // Must come before the null check: operator[] on a mutable JSON object inserts a null for a
  // missing name, so is_null() alone would also hold if Hash had removed "exp".
  EXPECT_TRUE(b.Document().contains("exp"));
  EXPECT_TRUE(b.Document()["exp"].is_null());

  Claim c = MustParse(kFixtureC);
  ASSERT_TRUE(c.Hash(Context()).has_value());
  EXPECT_EQ(c.Document()["metadata"]["filename"], "kept.pdf");
  // Hash writes the defaults for the two missing members into the document itself, so they can be
  // seen afterwards.
  EXPECT_EQ(c.Document()["algorithm"], "ECIES");
  EXPECT_EQ(c.Document()["claim"], "");

  // Present members stay as they are.
  Claim d = MustParse(R"({"@context":")" + kEnc + R"(","algorithm":"RSA","claim":"abc"})");
  ASSERT_TRUE(d.Hash(Context()).has_value());
  EXPECT_EQ(d.Document()["algorithm"], "RSA");
  EXPECT_EQ(d.Document()["claim"], "abc");
}

TEST(ClaimHash, SchemaIsPartOfTheHash) {
  Claim v1 = MustParse(R"({"@context":")" + kV1 + R"(","scope":"register"})");
  Claim v2 = MustParse(R"({"@context":")" + kV2 + R"(","scope":"register"})");
  auto h1 = v1.Hash(Context());
  auto h2 = v2.Hash(Context());
  ASSERT_TRUE(h1 && h2);
  EXPECT_NE(*h1, *h2);
}

// The two hashes accept different schemas: an identity claim has only the unsigned hash, an
// encrypted claim only the full one. Schemas are compared with regard to case, so replacing the
// first five characters of the v1 schema with HTTPS makes it unsupported for both.
TEST(ClaimHash, Failures) {
  struct Case {
    const char* name;
    std::string text;
    std::string hash_error;
    std::string unsigned_error;  // empty: HashUnsigned succeeds
  } cases[] = {
      {"no context", R"({"scope":"x"})", "conversion @context to string failed",
       "conversion @context to string failed"},
      {"numeric context", R"({"@context":5})", "conversion @context to string failed",
       "conversion @context to string failed"},
      {"identity claim", R"({"@context":")" + kId + R"("})", "unsupported claim schema: " + kId, ""},
      {"encrypted claim", R"({"@context":")" + kEnc + R"("})", "", "unsupported claim schema: " + kEnc},
      {"context in other case", R"({"@context":")" + std::string("HTTPS") + kV1.substr(5) + R"("})",
       "unsupported claim schema: HTTPS" + kV1.substr(5), "unsupported claim schema: HTTPS" + kV1.substr(5)},
  };
  for (const auto& c : cases) {
    Claim claim = MustParse(c.text);
    // Runs before Hash because both use the same claim and Hash may add or remove members, while
    // HashUnsigned leaves the document as parsed.
    auto unsigned_hash = claim.HashUnsigned(Context());
    if (c.unsigned_error.empty()) {
      EXPECT_TRUE(unsigned_hash.has_value()) << c.name;
    } else {
      ASSERT_FALSE(unsigned_hash.has_value()) << c.name;
      EXPECT_EQ(unsigned_hash.error().Text(), c.unsigned_error) << c.name;
    }
    auto hash = claim.Hash(Context());
    if (c.hash_error.empty()) {
      EXPECT_TRUE(hash.has_value()) << c.name;
    } else {
      ASSERT_FALSE(hash.has_value()) << c.name;
      EXPECT_EQ(hash.error().Text(), c.hash_error) << c.name;
    }
  }
}

TEST(ClaimHash, TextThatIsNotUtf8FailsTheHash) {
  // The byte 0xff can't occur in UTF-8. FromJSON takes the ready value without objecting, so the
  // bad text first shows up as an error from the hashes.
  auto claim = Claim::FromJSON(json{{"@context", kV1}, {"note", "\xff"}});
  ASSERT_TRUE(claim.has_value());
  EXPECT_FALSE(claim->Hash(Context()).has_value());
  EXPECT_FALSE(claim->HashUnsigned(Context()).has_value());
}

TEST(ClaimHashUnsigned, FixturesMatchAndLeaveTheClaimUnchanged) {
  struct Case {
    const std::string* text;
    const char* digest;
  } cases[] = {{&kFixtureA, kFixtureAUnsigned}, {&kFixtureB, kFixtureBUnsigned}};
  for (const auto& c : cases) {
    Claim claim = MustParse(*c.text);
    // A copy of the JSON value, not of the Claim: a second Claim would share the document, and the
    // comparison below would hold even if HashUnsigned changed it.
    const json before = claim.Document();
    auto digest = claim.HashUnsigned(Context());
    ASSERT_TRUE(digest.has_value()) << digest.error().Text();
    EXPECT_EQ(encoding::HexEncode(*digest), c.digest);
    EXPECT_EQ(claim.Document(), before);
  }
}

// A signature value is left out by its exact name, so "SignatureValue" stays and sorts before
// "type", upper case coming first. The number 7 is dropped from the array, while a proof that is
// plain text is kept whole.
TEST(ClaimHashUnsigned, ProofForms) {
  struct Case {
    const char* name;
    std::string proof;     // JSON of the "proof" member; empty: none
    std::string expected;  // canonical text of what is hashed
  } cases[] = {
      {"empty array becomes null", "[]", R"({"@context":")" + kV1 + R"(","proof":null})"},
      {"array without objects becomes null", R"([1,"x"])", R"({"@context":")" + kV1 + R"(","proof":null})"},
      {"objects kept in order without signature values",
       R"([{"type":"B","signatureValue":"1"},7,{"type":"ECDSA","signatureValue":"2","SignatureValue":"3"}])",
       R"({"@context":")" + kV1 + R"(","proof":[{"type":"B"},{"SignatureValue":"3","type":"ECDSA"}]})"},
      {"other values stay", R"("text")", R"({"@context":")" + kV1 + R"(","proof":"text"})"},
      {"no proof", "", R"({"@context":")" + kV1 + R"("})"},
  };
  for (const auto& c : cases) {
    // The expected texts have neither "metadata" nor "idclaims", so each case also checks that
    // both are left out. They have no "exp" either: unlike Hash, HashUnsigned adds no default for
    // it.
    std::string text = R"({"@context":")" + kV1 + R"(","metadata":{"a":1},"idclaims":[])";
    // Without a proof the member is absent from the hashed text, which gives another digest than
    // the "proof":null that an empty array turns into.
    if (!c.proof.empty()) text += R"(,"proof":)" + c.proof;
    text += "}";
    Claim claim = MustParse(text);
    auto digest = claim.HashUnsigned(Context());
    ASSERT_TRUE(digest.has_value()) << c.name;
    EXPECT_EQ(encoding::HexEncode(*digest), encoding::HexEncode(crypto::Keccak256(c.expected))) << c.name;
  }
}

TEST(ClaimParse, HoldsNumbersAsDoublesAndRefusesNonObjects) {
  Claim claim = MustParse(R"({"a":1,"b":[2,{"c":18446744073709551615}],"d":-3})");
  EXPECT_TRUE(claim.Document()["a"].is_number_float());
  EXPECT_TRUE(claim.Document()["b"][0].is_number_float());
  // The largest 64-bit unsigned value would fit an integer, but it too must become a double, which
  // rounds it to 2^64. Numbers nested in arrays and objects are converted like those at the top.
  EXPECT_TRUE(claim.Document()["b"][1]["c"].is_number_float());
  EXPECT_EQ(claim.Document()["d"].get<double>(), -3.0);

  for (const char* text : {"null", "[1]", "\"x\"", "5", "{", "{} x"}) {
    EXPECT_FALSE(Claim::Parse(text).has_value()) << text;
  }
  // The brackets balance and the outer value is an object, so the nesting depth is the one reason
  // left to refuse this text.
  std::string deep = R"({"a":)" + std::string(kMaxClaimDepth + 1, '[') + std::string(kMaxClaimDepth + 1, ']') + "}";
  EXPECT_FALSE(Claim::Parse(deep).has_value());
}

// In an array the first ECDSA object wins, so creator "x" is chosen over "y"; without one the last
// element is used, and gives an empty proof if it is not an object. A missing proof is no error,
// but a creator that is not text is.
TEST(ClaimGetProof, ChoosesTheProofOfASignatureCheck) {
  struct Case {
    const char* name;
    std::string proof;  // empty: none
    bool present;
    std::string creator;
  } cases[] = {
      {"no proof gives an empty proof", "", true, ""},
      {"single object whatever its type", R"({"type":"RSA","creator":"c1"})", true, "c1"},
      {"first ECDSA object",
       R"([{"type":"A","creator":"a"},{"type":"ECDSA","creator":"x"},{"type":"ECDSA","creator":"y"}])", true, "x"},
      {"no ECDSA: the last object", R"([{"type":"A","creator":"a"},{"type":"B","creator":"b"}])", true, "b"},
      {"no ECDSA and last is not an object", R"([{"type":"A","creator":"a"},5])", true, ""},
      {"text", R"("x")", true, ""},
      {"member names without regard to case", R"({"Type":"ECDSA","CREATOR":"up"})", true, "up"},
      {"member of the wrong type", R"({"type":"ECDSA","creator":5})", false, ""},
  };
  for (const auto& c : cases) {
    std::string text = R"({"@context":")" + kV1 + R"(")";
    if (!c.proof.empty()) text += R"(,"proof":)" + c.proof;
    text += "}";
    auto proof = MustParse(text).GetProof();
    ASSERT_EQ(proof.has_value(), c.present) << c.name;
    if (proof) {
      EXPECT_EQ(proof->Creator, c.creator) << c.name;
    }
  }
}

TEST(ClaimGetIDClaims, SharesTheClaimsObjects) {
  Claim claim = MustParse(R"({"idclaims":[{"@id":"a"},{"@id":"b"}]})");
  auto id_claims = claim.GetIDClaims();
  ASSERT_TRUE(id_claims.has_value());
  // The index below relies on this size.
  ASSERT_EQ(id_claims->size(), 2u);
  (*id_claims)[1].Document()["name"] = "changed";
  // Written through the returned identity claim and read through the parent. If GetIDClaims copied
  // the objects, the parent would not have the new name.
  EXPECT_EQ(claim.Document()["idclaims"][1]["name"], "changed");
}

// The member name must match exactly, unlike the names inside a proof. One element that is not an
// object fails the whole list, and the error counts from zero: "text" is the second element, so it
// is idClaim 1.
TEST(ClaimGetIDClaims, Failures) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({})", "unable to get idClaimsList"},
      {R"({"idclaims":{"@id":"a"}})", "unable to get idClaimsList"},
      {R"({"IDCLAIMS":[]})", "unable to get idClaimsList"},
      {R"({"idclaims":[{"@id":"a"},"text"]})", "unable to convert idClaim 1 to map"},
  };
  for (const auto& c : cases) {
    auto result = MustParse(c.text).GetIDClaims();
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().Text(), c.error);
  }
}

// GetId reads "id" and not "@id". A context that is missing or not text counts as not encrypted
// instead of failing.
TEST(ClaimAccessors, IdEncryptionAndCertId) {
  EXPECT_EQ(MustParse(R"({"id":"abc","@id":"x"})").GetId(), "abc");
  EXPECT_EQ(MustParse(R"({"id":5})").GetId(), "");
  EXPECT_TRUE(MustParse(R"({"@context":")" + kEnc + R"("})").IsEncrypted(Context()));
  EXPECT_FALSE(MustParse(R"({"@context":")" + kV1 + R"("})").IsEncrypted(Context()));
  EXPECT_FALSE(MustParse(R"({"@context":1})").IsEncrypted(Context()));
  EXPECT_FALSE(MustParse(R"({})").IsEncrypted(Context()));
  // The address is put in lower case, so spellings that differ only in the case of their hex
  // digits give the same id.
  EXPECT_EQ(AddressToCertId("0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"),
            "cert:addr:0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
}

}  // namespace
}  // namespace norvanta::claims::claim
