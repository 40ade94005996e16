// Verifying a processed document against the fake service's verification records: claims
// signed here with test keys, the verifier chain as NewService wires it.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "operations/verify_test_support.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "support/claim_fixtures.hpp"

namespace norvanta::operations {
namespace {

using claims::test::AddressOf;
using claims::test::Key;
using claims::test::SecretKey;
using fake::Answer;
using fake::Base;
using nlohmann::json;
using testing::ProcessedPdf;
using testing::WithDocument;

// The keys have to differ: kSigner signs the claims about the file, and kRoot, whose address
// becomes the configured RootCAKey, signs the identity claim that names the signer.
const Key kSigner = SecretKey(7);
const Key kRoot = SecretKey(8);

// The whole-document hash of the bytes, computed here.
std::string KeccakOf(const std::string& bytes) {
  return "0x" + encoding::HexEncode(crypto::Keccak256(std::string_view(bytes)));
}

// A claim about the file by kSigner with a PKCS#7 proof for its level and an identity claim
// signed by the root key.
json SignedClaim(const std::string& file_hash, const std::string& scope) {
  const std::string signer = AddressOf(kSigner);
  // The @id ties this claim to the signer's address, which is how a name given by the root key can
  // be matched to whoever signed the outer claim.
  json id = {{"@context", std::string(claims::claim::kSchemaIdClaimV1)},
             {"@id", "cert:addr:" + signer},
             {"name", "Signer Person"},
             {"name_verified", true},
             {"verifiedBy", "Root Authority"},
             {"proof", {{"type", "ECDSA"}, {"creator", AddressOf(kRoot)}}}};
  // Has to come before the document is put together: json::array copies id, so a proof added later
  // would not reach the copy.
  claims::test::Sign(id, kRoot);
  // Two proofs stand side by side, the signer's ECDSA one and a PKCS#7 one whose data depends on
  // the scope. For "register" that data is "MIIBregister", which the tests expect again in the
  // event's signature.
  json doc = {{"@context", std::string(claims::claim::kSchemaClaimV2)},
              {"@id", "cert:hash:" + file_hash},
              {"scope", scope},
              {"level", "QES"},
              {"jurisdiction", "eIDAS"},
              {"note", scope + " note"},
              {"exp", {{"value", 1893456000}}},
              {"proof", json::array({{{"type", "ECDSA"}, {"creator", signer}},
                                     {{"type", "QES-eIDAS"}, {"signatureValue", "MIIB" + scope}}})},
              {"idclaims", json::array({id})}};
  // Signing is the last step, once the fields are complete.
  claims::test::Sign(doc, kSigner);
  return doc;
}

// Events refer to claims by this value. It is also used on encrypted claims and on claims read
// back from a result, so the helper takes JSON instead of a parsed claim.
std::string ClaimHash(const json& doc) {
  auto claim = claims::claim::Claim::FromJSON(doc);
  EXPECT_TRUE(claim.has_value());
  return *claim->Hash(Context());
}

// The issuer as the service's record tells it. Without an image the whole verified_by object is
// missing, not just its image.
json Issuer(bool with_image) {
  json issuer = {{"id", AddressOf(kSigner)}, {"title", "CEO"}, {"email", "ceo@example.com"}, {"verified", true}};
  if (with_image) issuer["verified_by"] = {{"name", "Registry"}, {"image", "https://img.example/registry.png"}};
  return issuer;
}

// One event of a verification record, on the chain (dated one hour later) when `tx` is set.
json ClaimEvent(const std::string& ref, const std::string& scope, const std::string& date, const std::string& tx,
                bool with_image = true) {
  json event = {{"ref", ref}, {"scope", scope}, {"date", date}, {"issuer", Issuer(with_image)}};
  if (!tx.empty()) {
    std::string chain_date = date;
    // Turns 2024-03-01T12:00:00Z into 2024-03-01T13:00:00Z, so a test can tell the chain's date
    // from the event's. The date must contain "T12": otherwise find returns npos and replace
    // throws std::out_of_range.
    chain_date.replace(chain_date.find("T12"), 3, "T13");
    event["on_blockchain"] = {
        {"type", "ethereum"}, {"contract_address", "0xC0FFEE"}, {"tx_hash", tx}, {"date", chain_date}};
  }
  return event;
}

struct VerifyFixture : testing::ServiceOverFake {
  std::string document = ProcessedPdf();
  // Has to stay below document, because members are initialised in the order of their declaration
  // and the hash is computed from the document.
  std::string hash = KeccakOf(document);

  void SetUp() override {
    testing::ServiceOverFake::SetUp();
    // Set before a test calls Build. The identity claims here are signed by kRoot, so this address
    // is what they have to be checked against.
    config.RootCAKey = AddressOf(kRoot);
  }

  // Answers only for this document's hash; a look-up of another hash finds no route here.
  void Serve(const Answer& answer) { service.On(Base::Api, "GET", "/file/" + hash + "/verify", answer); }
  // The wildcard also counts look-ups under a different hash, so a wrong path cannot hide from the
  // count.
  std::size_t VerifyRequests() const { return service.Requests(Base::Api, "GET", "/file/*/verify").size(); }
};

// The issuer fields that the claim path gives the first event in every case below.
json IssuerJson(bool with_image) {
  // The attached identity claim gives the name and no e-mail; e-mail is not merged.
  json issuer = {{"id", AddressOf(kSigner)},
                 {"title", "CEO"},
                 {"name", "Signer Person"},
                 {"verified", true},
                 {"verified_by", {{"name", "Root Authority"}}}};
  // The result mixes two sources: the verifier's name comes from the identity claim, the image
  // from the event's issuer in the record.
  if (with_image) issuer["verified_by"]["image"] = "https://img.example/registry.png";
  return issuer;
}

// Each case serves one record that holds both events and claims, runs Verify on the same document
// and compares the JSON. The claims are signed once and reused, since they depend only on the hash
// and the scope.
TEST_F(VerifyFixture, RegistrationStatesFromTheServiceRecord) {
  const json reg = SignedClaim(hash, "register");
  const json rev = SignedClaim(hash, "revoke");
  const json ret = SignedClaim(hash, "retract");
  const std::string reg_ref = ClaimHash(reg), rev_ref = ClaimHash(rev), ret_ref = ClaimHash(ret);
  // Built from the claim's level, jurisdiction and PKCS#7 proof; the record's event carries no
  // signature of its own.
  const json signature_reg = {{"jurisdiction", "eIDAS"}, {"level", "QES"}, {"pkcs7_data", "MIIBregister"}};
  const json chain_entry = {
      {"type", "ethereum"}, {"contract_address", "0xC0FFEE"}, {"tx_hash", "0xT1"}, {"date", "2024-03-01T13:00:00Z"}};

  struct Case {
    const char* name;
    json events;
    json claims;
    std::string status;
    // In the revoking case this is false although the registration has its transaction, because
    // the later revocation has none. In the revoked case both have one, and it is true.
    bool on_blockchain;
    // Listed in the same order as claims, since the loop below compares both with event i.
    // "retract" is a scope like others here: it does not count as a revocation, so that case stays
    // "registering".
    std::vector<std::string> scopes;
    std::string issuer_img;  // the flat image: the first issuer's, else the record's
  } cases[] = {
      {"registered on the chain",
       {ClaimEvent(reg_ref, "register", "2024-03-01T12:00:00Z", "0xT1")},
       {reg},
       "registered",
       true,
       {"register"},
       "https://img.example/registry.png"},
      {"registering, issuer image from the record",
       {ClaimEvent(reg_ref, "register", "2024-03-01T12:00:00Z", "", false)},
       {reg},
       "registering",
       false,
       {"register"},
       "https://img.example/record.png"},
      {"revoked on the chain",
       {ClaimEvent(reg_ref, "register", "2024-03-01T12:00:00Z", "0xT1"),
        ClaimEvent(rev_ref, "revoke", "2024-03-02T12:00:00Z", "0xT2")},
       {reg, rev},
       "revoked",
       true,
       {"register", "revoke"},
       "https://img.example/registry.png"},
      {"revoking: the revocation is not on the chain yet",
       {ClaimEvent(reg_ref, "register", "2024-03-01T12:00:00Z", "0xT1"),
        ClaimEvent(rev_ref, "revoke", "2024-03-02T12:00:00Z", "")},
       {reg, rev},
       "revoking",
       false,
       {"register", "revoke"},
       "https://img.example/registry.png"},
      {"retracted",
       {ClaimEvent(reg_ref, "register", "2024-03-01T12:00:00Z", ""),
        ClaimEvent(ret_ref, "retract", "2024-03-02T12:00:00Z", "")},
       {reg, ret},
       "registering",
       false,
       {"register", "retract"},
       "https://img.example/registry.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous case's record and requests, so that the count of look-ups below is
    // that of this case alone.
    service.ClearRoutes();
    service.ClearJournal();
    // The record offers its own issuer_img in each case. It must show up only in the case whose
    // event has no image, so a wrong order of preference would be seen in the others.
    Serve(Answer::Json(200, json{{"issuer_img", "https://img.example/record.png"},
                                 {"file", {{"hash", hash}}},
                                 {"events", c.events},
                                 {"claims", c.claims}}
                                .dump()));
    auto result = Build().Verify(Context(), WithDocument(document));
    ASSERT_TRUE(result.has_value()) << result.error().Text();
    json out = json::parse(ToJson(*result).dump());

    EXPECT_EQ(out["file"], (json{{"hash", hash}, {"status", c.status}}));
    EXPECT_EQ(out["on_blockchain"], c.on_blockchain);
    EXPECT_EQ(out["verified"], true);
    EXPECT_EQ(out["authentic"], true);
    EXPECT_EQ(out["encrypted"], false);
    EXPECT_EQ(out["issuer_name"], "Signer Person");
    EXPECT_EQ(out["issuer_verifiedby"], "Root Authority");
    EXPECT_EQ(out["issuer_address"], AddressOf(kSigner));
    EXPECT_EQ(out["issuer_verified"], true);
    EXPECT_EQ(out["issuer_title"], "CEO");
    EXPECT_EQ(out["issuer_img"], c.issuer_img);
    // Stops the case before events[i] and claims[i] are read past what the result holds.
    ASSERT_EQ(out["events"].size(), c.scopes.size());
    ASSERT_EQ(out["claims"].size(), c.claims.size());
    for (std::size_t i = 0; i < c.scopes.size(); ++i) {
      const json& e = out["events"][i];
      EXPECT_EQ(e["scope"], c.scopes[i]);
      EXPECT_EQ(e["ref"], ClaimHash(c.claims[i]));
      EXPECT_EQ(e["note"], c.scopes[i] + " note");
      // The event keeps the record's date of 12:00 even when it is on the chain; the 13:00 date
      // belongs to on_blockchain.
      EXPECT_EQ(e["date"], i == 0 ? "2024-03-01T12:00:00Z" : "2024-03-02T12:00:00Z");
      EXPECT_EQ(e["encrypted"], false);
    }
    // The claims behind the events, in the order the verifier met them.
    std::set<std::string> claim_hashes, want_hashes;
    for (std::size_t i = 0; i < c.claims.size(); ++i) {
      claim_hashes.insert(ClaimHash(out["claims"][i]));
      want_hashes.insert(ClaimHash(c.claims[i]));
    }
    EXPECT_EQ(claim_hashes, want_hashes);
    const json& first = out["events"][0];
    EXPECT_EQ(first["signature"], signature_reg);
    // The expected flat image doubles as the sign of whether the event's issuer had one: only the
    // registering case expects record.png.
    EXPECT_EQ(first["issuer"], IssuerJson(c.issuer_img == "https://img.example/registry.png"));
    if (c.events[0].contains("on_blockchain")) {
      EXPECT_EQ(first["on_blockchain"], chain_entry);
    } else {
      EXPECT_FALSE(first.contains("on_blockchain"));
    }
    // One look-up serves timestamps, claims, issuers and the issuer image.
    EXPECT_EQ(VerifyRequests(), 1u);
    // The claims were part of the record, so none had to be fetched one by one.
    EXPECT_TRUE(service.Requests(Base::Api, "GET", "/claim/*").empty());
  }
}

TEST_F(VerifyFixture, TheDocumentsClaimKeyDecryptsItsEncryptedClaim) {
  // The registration is encrypted to the document's own claim key, which only the document holds.
  auto processor = pdf::processor::NewProcessor();
  // The processor is used here only to read the public half of the claim key out of the document's
  // metadata, so that the test can encrypt to it as an issuer would.
  ASSERT_TRUE(processor.has_value());
  auto file = WithDocument(document);
  auto metadata = (*processor)->GetMetadata(Context(), *file.Document);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().Text();
  // The test owns this key and frees it after the encryption. If it is null, the next line ends
  // the test with nothing to free.
  EVP_PKEY* claim_key = claims::test::PublicKeyFromHex(metadata->ClaimEncryptionPublicKey);
  ASSERT_NE(claim_key, nullptr);
  const json plain = SignedClaim(hash, "register");
  // The outer claim carries the file's id in the open and the signed claim as encrypted Base64
  // text.
  const json encrypted = {{"@context", std::string(claims::claim::kSchemaEncryptedClaimV1)},
                          {"@id", "cert:hash:" + hash},
                          {"claim", claims::test::Base64(claims::test::Encrypt(claim_key, plain.dump()))}};
  EVP_PKEY_free(claim_key);
  // The event refers to the hash of the encrypted claim, not to that of the plain one inside.
  json event = ClaimEvent(ClaimHash(encrypted), "register", "2024-03-01T12:00:00Z", "");
  event["encrypted"] = true;
  Serve(Answer::Json(200, json{{"file", {{"hash", hash}}}, {"events", {event}}, {"claims", {encrypted}}}.dump()));

  auto result = Build().Verify(Context(), WithDocument(document));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->Encrypted);
  EXPECT_TRUE(result->Authentic);
  EXPECT_TRUE(result->Verified);
  ASSERT_EQ(result->Events.size(), 1u);
  EXPECT_TRUE(result->Events[0].Encrypted);
  EXPECT_EQ(result->Events[0].Scope, "register");
  // The note and the signer's name stand only in the encrypted claim, not in the record's event.
  // Seeing them in the result proves that the claim was opened.
  EXPECT_EQ(result->Events[0].Note, "register note");
  EXPECT_EQ(result->IssuerName, "Signer Person");
}

// Without claims or refs there is nothing for the chain to verify, so the flags, the issuer and
// the signature are taken over from the record as it stands.
TEST_F(VerifyFixture, RegistrationWithoutClaimsComesFromTheLegacyRecord) {
  Serve(Answer::Json(200, json{{"verified", true},
                               {"authentic", true},
                               {"file", {{"hash", hash}, {"tx_hash", "0xT"}}},
                               {"events",
                                {{{"scope", "register"},
                                  {"issuer", {{"id", "0xLegacy"}, {"name", "Old Issuer"}, {"verified", true}}},
                                  {"signature", {{"jurisdiction", "ZertES"}, {"level", "AES"}}}}}}}
                              .dump()));
  auto result = Build().Verify(Context(), WithDocument(document));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  // Compares the whole document, so an unexpected extra field fails too, while parsing both sides
  // makes the order of keys irrelevant. The status is "registered" even though on_blockchain is
  // false.
  EXPECT_EQ(json::parse(ToJson(*result).dump()),
            json::parse(R"({"issuer_name":"Old Issuer","issuer_address":"0xLegacy","issuer_verified":true,
                "issuer_title":"","verified":true,"authentic":true,"on_blockchain":false,
                "file":{"hash":")" +
                        hash + R"(","status":"registered"},"encrypted":false,
                "events":[{"encrypted":false,"issuer":{"id":"0xLegacy","name":"Old Issuer","verified":true},
                           "scope":"register","signature":{"jurisdiction":"ZertES","level":"AES"}}]})"));
}

// No route is set up, so the service knows nothing about the file, and that has to end in the
// specific error that callers can test for.
TEST_F(VerifyFixture, UnknownDocumentIsNoRegistration) {
  auto result = Build().Verify(Context(), WithDocument(document));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(errors::Is(result.error(), ErrNoRegistrationFound));
  EXPECT_EQ(result.error().Text(), "no registration found with given hash");
  auto asked = service.Requests(Base::Api, "GET", "/file/*/verify");
  // More than one look-up is allowed, but the first one must exist before its path and header are
  // read.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].Path(), "/file/" + hash + "/verify");
  EXPECT_EQ(asked[0].Header("Authorization"), "Bearer run-token");
}

// A service that cannot answer must not make a registered document look unregistered.
TEST_F(VerifyFixture, OutageIsAnErrorNotNoRegistration) {
  struct Case {
    const char* name;
    Answer answer;
    // A part of the error text that has to survive on the way up, so that the user sees why the
    // service could not answer: for the 500 it includes the status and the body.
    std::string cause;
  } cases[] = {
      {"server error", Answer::Text(500, "database down"), "status: 500, body: database down"},
      {"refused credentials", Answer::Status(401), "unauthorized"},
      {"unreadable answer", Answer::Json(200, "{\"file\": "), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer of the previous case would otherwise stay in place beside the new one.
    service.ClearRoutes();
    Serve(c.answer);
    auto result = Build().Verify(Context(), WithDocument(document));
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(errors::Is(result.error(), ErrNoRegistrationFound)) << result.error().Text();
    EXPECT_NE(result.error().Text().find(c.cause), std::string::npos) << result.error().Text();
  }

  // No service at all: the connection is refused.
  std::string closed_base;
  {
    // Lives only in this block. Once it is destroyed nothing listens at its address, and
    // closed_base, declared outside, keeps that address for the next request.
    fake::FakeService gone{{Base::Api}};
    closed_base = gone.Url(Base::Api);
  }
  // Has to change before Build, which makes the Service from the parameters; the fixture's own
  // fake service is still running but is no longer addressed.
  params.BaseURL = closed_base;
  auto result = Build().Verify(Context(), WithDocument(document));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(errors::Is(result.error(), ErrNoRegistrationFound)) << result.error().Text();
}

// The claim path waits 8 seconds for the service's timestamps. A registration that arrives
// only later is not "no registration", even when the legacy record, fetched again, has no
// claim-less event to show.
TEST_F(VerifyFixture, TimestampsPastTheDeadlineAreAnErrorNotNoRegistration) {
  const json reg = SignedClaim(hash, "register");
  // The record is complete, with the event and its claim, so the delay alone is what keeps the
  // registration from being found.
  const std::string record = json{
      {"file", {{"hash", hash}}},
      {"events", {ClaimEvent(ClaimHash(reg), "register", "2024-03-01T12:00:00Z", "")}},
      {"claims", {reg}}}.dump();
  Answer late = Answer::Json(200, record);
  // Has to stay above the 8-second wait, or the first answer would arrive in time and the test
  // would no longer reach the deadline. The test is slow for that reason.
  late.delay = std::chrono::milliseconds(9000);
  // The answers are served in turn: the first look-up runs into the delay, and the repeated one
  // gets the same record at once.
  service.On(Base::Api, "GET", "/file/" + hash + "/verify", std::vector<Answer>{late, Answer::Json(200, record)});
  auto result = Build().Verify(Context(), WithDocument(document));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(errors::Is(result.error(), ErrNoRegistrationFound)) << result.error().Text();
  // The deadline itself must be named as the cause, not just some error.
  EXPECT_NE(result.error().Text().find("context deadline exceeded"), std::string::npos) << result.error().Text();
}

// Bad input has to be turned away before the service is asked: a missing document with a
// structured code and message, and a file that is no PDF with an error that must not read as "no
// registration".
TEST_F(VerifyFixture, InputsThatAreNotAProcessedPdf) {
  auto service_value = Build();
  auto missing = service_value.Verify(Context(), FileReference{});
  ASSERT_FALSE(missing.has_value());
  auto structured = errors::GetError(missing.error());
  ASSERT_TRUE(structured.has_value());
  EXPECT_EQ(structured->Code, "unable_to_process_input_file");
  EXPECT_EQ(structured->Message, "Missing file content");

  auto not_pdf = service_value.Verify(Context(), WithDocument("<xml>not a pdf</xml>"));
  ASSERT_FALSE(not_pdf.has_value());
  EXPECT_FALSE(errors::Is(not_pdf.error(), ErrNoRegistrationFound));
  // Checked after both calls, so it covers the missing content as well as the wrong format.
  EXPECT_TRUE(service.Requests(Base::Api).empty());
}

}  // namespace
}  // namespace norvanta::operations
