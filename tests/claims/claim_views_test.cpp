/*
 * Turns JSON text into claims and checks what the typed views built from them contain, or why
 * building fails. Documents go through MustParse first, then through NewClaimV2FromClaim or
 * NewEncryptedClaimV1FromClaim, so a view error is separate from a parse error. Most rules are
 * kept in tables whose rows vary a member of an otherwise empty object, with the row's text
 * printed on failure. The two views differ in strictness: the first tolerates missing members and
 * other letter case, the second insists on an exactly named text id.
 */
#include <string>

#include <gtest/gtest.h>

#include "claims/claim/claim.hpp"
#include "claims/claim/claim_views.hpp"
#include "claims/claim/schema.hpp"

namespace norvanta::claims::claim {
namespace {

// Held as std::string because the schema name is joined with raw string literals by + and compared
// with view fields.
const std::string kV1(kSchemaClaimV1);
const std::string kEnc(kSchemaEncryptedClaimV1);

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On bad text the
// failure is recorded and an empty claim is returned, so the calling test still runs on.
Claim MustParse(const std::string& text) {
  auto claim = Claim::Parse(text);
  EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().Text());
  return claim ? *claim : Claim();
}

// The document carries the V1 context and an unknown member, and neither may stop the V2 view from
// being built.
TEST(ClaimV2View, ReadsEveryField) {
  auto view = NewClaimV2FromClaim(Context(), MustParse(R"({
    "@context":")" + kV1 + R"(","@id":"cert:hash:0xab","ref":"r","scope":"register","note":"n",
    "level":"QES","jurisdiction":"ZertES","exp":{"value":1700000000},"unknown":[1,2],
    "hashes":[{"algorithm":"Keccak256","value":"0xab"},null],
    "metadata":{"filename":"f.pdf","category":"c","tags":["t1",null]},
    "proof":[{"type":"QES-ZertES","signatureValue":"pkcs7"},{"type":"ECDSA","creator":"0xC","nonce":"1","signatureValue":"sig"}],
    "idclaims":[{"@context":"ctx","@id":"cert:addr:0xc","name":"Ann","name_verified":true,"email":"a@b",
                 "email_verified":false,"verifiedBy":"Bank","proof":{"type":"ECDSA","creator":"0xR"}}]})"));
  ASSERT_TRUE(view.has_value()) << view.error().Text();
  EXPECT_EQ(view->Context, kV1);
  EXPECT_EQ(view->Id, "cert:hash:0xab");
  EXPECT_EQ(view->Reference, "r");
  EXPECT_EQ(view->Scope, "register");
  EXPECT_EQ(view->Note, "n");
  EXPECT_EQ(view->Level, "QES");
  EXPECT_EQ(view->Jurisdiction, "ZertES");
  ASSERT_FALSE(view->Expiration.IsZero());
  // The count is compared with the JSON number unscaled, so the time point has to tick in whole
  // seconds.
  EXPECT_EQ(view->Expiration.Time->time_since_epoch().count(), 1700000000);
  ASSERT_EQ(view->Hashes.size(), 2u);
  EXPECT_EQ(view->Hashes[0].Value, "0xab");
  // A null array element keeps its place as a default entry: the list has two hashes, not one. The
  // null tag below likewise becomes an empty string.
  EXPECT_EQ(view->Hashes[1].Algorithm, "");
  ASSERT_TRUE(view->Metadata.has_value());
  EXPECT_EQ(view->Metadata->Tags, (std::vector<std::string>{"t1", ""}));
  ASSERT_EQ(view->Proof.size(), 2u);
  EXPECT_EQ(view->Proof[0].Value, "pkcs7");
  // Comes from the second proof. The first has another type and no creator, so taking Proof[0]
  // would give an empty string.
  EXPECT_EQ(view->Creator(), "0xC");
  ASSERT_EQ(view->AttachedIdClaims.size(), 1u);
  const IdClaimV1& id = view->AttachedIdClaims[0];
  EXPECT_EQ(id.Name, "Ann");
  EXPECT_TRUE(id.NameVerified);
  EXPECT_EQ(id.Email, "a@b");
  EXPECT_FALSE(id.EmailVerified);
  EXPECT_EQ(id.VerifiedBy, "Bank");
  // Here the proof is a lone object, while the outer claim holds an array; both forms are
  // accepted.
  EXPECT_EQ(id.Creator(), "0xR");
}

TEST(ClaimV2View, MatchesMemberNamesWithoutRegardToCase) {
  // Rows two and three write the exact name once last and once first, so position in the text must
  // not decide which member is used.
  struct Case {
    const char* members;
    const char* scope;
  } cases[] = {
      {R"("SCOPE":"revoke")", "revoke"},
      {R"("Scope":"revoke","scope":"register")", "register"},  // the exact name is preferred
      {R"("scope":"register","sCOPE":"revoke")", "register"},
      {R"("ſcope":"retract")", "retract"},  // U+017F folds to "s"
      {R"("scope":null)", ""},
  };
  for (const auto& c : cases) {
    auto view = NewClaimV2FromClaim(Context(), MustParse(std::string("{") + c.members + "}"));
    ASSERT_TRUE(view.has_value()) << c.members;
    EXPECT_EQ(view->Scope, c.scope) << c.members;
  }
}

TEST(ClaimV2View, ExpirationRules) {
  // An absent "exp" is fine, but a present one must be an object holding just "value". This name
  // is matched exactly: "Value" is refused, unlike the claim's own members. The 9.3e18 row lies
  // above the signed 64-bit maximum of about 9.22e18.
  struct Case {
    const char* exp;  // nullptr: no "exp"
    bool ok;
    std::string error;  // exact text; empty: any reader error
  } cases[] = {
      {nullptr, true, ""},
      {R"({"value":0})", true, ""},
      {R"({"value":-5})", true, ""},
      {R"({"value":1,"x":2})", false, "expecting only one value in JSON"},
      {R"({})", false, "expecting only one value in JSON"},
      {R"({"Value":1})", false, "expecting only one value in JSON"},
      {"null", false, "expecting only one value in JSON"},
      {R"({"value":1.5})", false, ""},
      {R"({"value":"1"})", false, ""},
      {R"({"value":9.3e18})", false, ""},
      {"5", false, ""},
      {R"("2024-01-01")", false, ""},
  };
  for (const auto& c : cases) {
    std::string text = "{";
    if (c.exp) text += std::string(R"("exp":)") + c.exp;
    text += "}";
    auto view = NewClaimV2FromClaim(Context(), MustParse(text));
    // Stops the test on a mismatch, so error() below is read only from a view that did fail.
    ASSERT_EQ(view.has_value(), c.ok) << text;
    if (!c.ok && !c.error.empty()) {
      EXPECT_EQ(view.error().Text(), c.error) << text;
    }
    // Reader messages are not pinned word for word; it is enough that they differ from the
    // one-value rule's message.
    if (!c.ok && c.error.empty()) {
      EXPECT_NE(view.error().Text(), "expecting only one value in JSON") << text;
    }
  }
  EXPECT_TRUE(NewClaimV2FromClaim(Context(), MustParse("{}"))->Expiration.IsZero());
  // A negative value is kept as a time before the epoch and not folded into "no expiration".
  EXPECT_EQ(
      NewClaimV2FromClaim(Context(), MustParse(R"({"exp":{"value":-5}})"))->Expiration.Time->time_since_epoch().count(),
      -5);
}

TEST(ClaimV2View, ProofsAndWrongTypes) {
  // A null "proof" means none, a lone object counts as one, and a null inside the array still
  // counts, giving 2 in the third row. A wrong type fails the whole view, even when nested in an
  // identity claim or the metadata.
  struct Case {
    const char* members;
    bool ok;
    std::size_t proofs;
  } cases[] = {
      {R"("proof":null)", true, 0},
      {R"("proof":{"type":"RSA"})", true, 1},
      {R"("proof":[null,{"type":"ECDSA"}])", true, 2},
      {R"("proof":[5])", false, 0},
      {R"("proof":"x")", false, 0},
      {R"("proof":{"type":5})", false, 0},
      {R"("scope":5)", false, 0},
      {R"("hashes":{})", false, 0},
      {R"("idclaims":[{"name_verified":"yes"}])", false, 0},
      {R"("idclaims":[{"proof":[7]}])", false, 0},
      {R"("idclaims":"x")", false, 0},
      {R"("metadata":{"tags":[1]})", false, 0},
  };
  for (const auto& c : cases) {
    auto view = NewClaimV2FromClaim(Context(), MustParse(std::string("{") + c.members + "}"));
    ASSERT_EQ(view.has_value(), c.ok) << c.members;
    if (view) {
      EXPECT_EQ(view->Proof.size(), c.proofs) << c.members;
    }
  }
}

TEST(ClaimV2View, SigningProofIsTheFirstECDSAProof) {
  auto only_other = NewClaimV2FromClaim(Context(), MustParse(R"({"proof":{"type":"RSA","creator":"0xA"}})"));
  ASSERT_TRUE(only_other.has_value());
  EXPECT_EQ(only_other->SigningProof(), nullptr);
  EXPECT_EQ(only_other->Creator(), "");
  // The type is compared with its letter case, so "ecdsa" is passed over and the creator comes
  // from the second proof.
  auto lower_type = NewClaimV2FromClaim(
      Context(), MustParse(R"({"proof":[{"type":"ecdsa","creator":"0xA"},{"type":"ECDSA","creator":"0xB"}]})"));
  ASSERT_TRUE(lower_type.has_value());
  EXPECT_EQ(lower_type->Creator(), "0xB");
}

TEST(EncryptedClaimV1View, SetsFixedFieldsAndNeedsATextId) {
  auto view = NewEncryptedClaimV1FromClaim(
      Context(), MustParse(R"({"@context":"other","@id":"cert:hash:0x1","claim":"QUJD","algorithm":"RSA"})"));
  ASSERT_TRUE(view.has_value()) << view.error().Text();
  // The document says "RSA" and context "other"; the view sets both fields itself and ignores
  // those values.
  EXPECT_EQ(view->Algorithm, "ECIES");
  EXPECT_EQ(view->Context, kEnc);
  EXPECT_EQ(view->Id, "cert:hash:0x1");
  EXPECT_EQ(view->EncryptedClaim, "QUJD");

  // The id must be text under exactly "@id". A number, a missing member and "@ID" all give the
  // same error.
  for (const char* text : {R"({"@id":5,"claim":"x"})", R"({"claim":"x"})", R"({"@ID":"cert:hash:0x1"})"}) {
    auto bad = NewEncryptedClaimV1FromClaim(Context(), MustParse(text));
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().Text(), "missing valid id field") << text;
  }
  // With a usable id the failure comes from the claim member's type, so the message must differ
  // from the id error.
  auto wrong_type = NewEncryptedClaimV1FromClaim(Context(), MustParse(R"({"@id":"x","claim":5})"));
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_NE(wrong_type.error().Text(), "missing valid id field");
}

}  // namespace
}  // namespace norvanta::claims::claim
