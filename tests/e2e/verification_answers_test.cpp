// verify and POST /verify through the built program against forged and failing answers of the
// fake service: what the service answered decides between a result and "no match", and what it
// could not answer is an error, never "no match".
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "claims/claim/schema.hpp"
#include "e2e/document_commands.hpp"
#include "e2e/local_api.hpp"
#include "support/claim_fixtures.hpp"
#include "support/sanitizer_runtime.hpp"

namespace norvanta::e2e {
namespace {

using fake::Base;
using nlohmann::json;

const claims::test::Key kSigner = claims::test::SecretKey(7);
const claims::test::Key kRoot = claims::test::SecretKey(8);
constexpr const char* kNoMatch = "No match could be found for this document.\n";

class VerificationAnswers : public CommandsOnDocuments {
 protected:
  VerificationAnswers() {
    service_args.insert(service_args.end(), {"--api-key", "run-key"});
    // The service's root authority signs the identity claims.
    ServeConfig(json{{"client_versions", json::object()}, {"root_ca_key", claims::test::AddressOf(kRoot)}}.dump());
    // A document that holds its claim key, as the engine writes it.
    document = Put(
        "doc.pdf",
        DocumentPdf("", "", {"<< /NorvantaSalt (s) /NorvantaEncryptionPrivateKey (" + claim_key.secret_hex + ") >>"},
                    " /Info 4 0 R"));
    hash = IndependentKeccak256(document);
  }

  // The claim hash of a claim document, computed here: Keccak-256 of its canonical form (members
  // sorted by name, no blanks; the documents here hold only ASCII texts and integers).
  std::string ClaimHash(const json& claim) { return IndependentKeccak256(Put("claim.json", claim.dump())); }

  // A QES claim about the document by kSigner, its PKCS#7 proof "MIIBgenuine" beside the ECDSA
  // one, with an identity claim signed by the root authority.
  json RegistrationClaim() const {
    const std::string signer = claims::test::AddressOf(kSigner);
    json id = {{"@context", std::string(claims::claim::kSchemaIdClaimV1)},
               {"@id", "cert:addr:" + signer},
               {"name", "Signer Person"},
               {"name_verified", true},
               {"verifiedBy", "Root Authority"},
               {"proof", {{"type", "ECDSA"}, {"creator", claims::test::AddressOf(kRoot)}}}};
    claims::test::Sign(id, kRoot);
    json claim = {{"@context", std::string(claims::claim::kSchemaClaimV2)},
                  {"@id", "cert:hash:" + hash},
                  {"scope", "register"},
                  {"level", "QES"},
                  {"jurisdiction", "eIDAS"},
                  {"exp", {{"value", 1893456000}}},
                  {"proof", json::array({{{"type", "ECDSA"}, {"creator", signer}},
                                         {{"type", "QES-eIDAS"}, {"signatureValue", "MIIBgenuine"}}})},
                  {"idclaims", json::array({id})}};
    claims::test::Sign(claim, kSigner);
    return claim;
  }

  // An encrypted claim about the document holding `ciphertext`.
  json EncryptedClaim(const claims::test::Bytes& ciphertext) const {
    return {{"@context", std::string(claims::claim::kSchemaEncryptedClaimV1)},
            {"@id", "cert:hash:" + hash},
            {"algorithm", "ECIES"},
            {"claim", claims::test::Base64(ciphertext)}};
  }

  // The service's verification record for the document: one registration event naming `ref`,
  // the record's copies of claims, and the hash the record is about.
  void ServeRecord(const std::string& ref, const json& claims, const std::string& record_hash = "") {
    ServeRecord(std::vector<std::string>{ref}, claims, record_hash);
  }
  // The same with a registration event for each of `refs`, a day apart, in this order.
  void ServeRecord(const std::vector<std::string>& refs, const json& claims, const std::string& record_hash = "") {
    json events = json::array();
    for (std::size_t i = 0; i < refs.size(); ++i) {
      events.push_back({{"ref", refs[i]},
                        {"scope", "register"},
                        {"date", "2024-03-0" + std::to_string(i + 1) + "T12:00:00Z"},
                        {"issuer", {{"id", claims::test::AddressOf(kSigner)}, {"verified", true}}}});
    }
    fake.On(Base::Api, "GET", "/file/" + hash + "/verify",
            fake::Answer::Json(200, json{{"file", {{"hash", record_hash.empty() ? hash : record_hash}}},
                                         {"events", events},
                                         {"claims", claims}}
                                        .dump()));
  }

  // What both fronts make of the document: the command's run and the Local API's answer.
  struct Verdict {
    Ran command;
    Answer local_api;
  };
  Verdict VerifyOnBothFronts(LocalApiServer& server) {
    Verdict v;
    v.command = Uxm({"verify", document});
    v.local_api = Curl(
        {"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + document, server.Url("/verify")});
    return v;
  }

  // `v` is "no match" (status 2, 404) when `command_status` is 2, else the error whose text holds
  // `failure` (status 1, 500), on both fronts; the command logs `failure` as the verifier's.
  static void ExpectVerdict(const Verdict& v, const std::string& failure, int command_status, int local_api_status) {
    EXPECT_EQ(v.command.status, command_status) << v.command.out << v.command.err;
    EXPECT_EQ(v.local_api.status, local_api_status) << v.local_api.body;
    EXPECT_NE(v.command.err.find("msg=\"unable to get verification result\" error=\""), std::string::npos);
    EXPECT_NE(v.command.err.find(failure), std::string::npos) << v.command.err;
    if (command_status == 2) {
      EXPECT_EQ(v.command.out, "");
      EXPECT_NE(v.command.err.find(kNoMatch), std::string::npos) << v.command.err;
      EXPECT_EQ(v.local_api.body, "\"no registration found with given hash\"\n");
    } else {
      EXPECT_EQ(v.command.err.find(kNoMatch), std::string::npos) << v.command.err;
      EXPECT_NE(v.command.out.find(failure), std::string::npos) << v.command.out;
      EXPECT_NE(v.local_api.body.find(failure), std::string::npos) << v.local_api.body;
    }
  }

  LocalApiServer Server() {
    return LocalApiServer(kUxm, {"--api", fake.Url(Base::Api), "--api-key", "server-key"}, env, scratch);
  }

  claims::test::Recipient claim_key;
  std::string document, hash;
};

// A claim is fetched by its hash when the record's copy does not have it, and must have it: the
// registered claim with its QES proof value swapped after signing (the signed form leaves that
// value out, so the ECDSA proof still holds) is no registration, on both fronts. The claim that
// has the hash verifies, from the record and from the download alike.
TEST_F(VerificationAnswers, AClaimFetchedByItsHashMustHaveIt) {
  const json registered = RegistrationClaim();
  const std::string ref = ClaimHash(registered);
  json swapped = registered;
  swapped["proof"][1]["signatureValue"] = "Rk9SR0VE";
  ASSERT_NE(ClaimHash(swapped), ref);
  auto server = Server();
  ASSERT_TRUE(server.Ready());
  struct Case {
    const char* name;
    json record_copy;  // the claim in the record
    json downloaded;   // what /claim/<ref> answers; null: never asked
    bool verified;
  } cases[] = {
      {"the record's copy", registered, nullptr, true},
      {"downloaded: the registered claim", swapped, registered, true},
      {"downloaded: the proof swapped", swapped, swapped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    ServeConfig(json{{"client_versions", json::object()}, {"root_ca_key", claims::test::AddressOf(kRoot)}}.dump());
    ServeRecord(ref, json::array({c.record_copy}));
    fake.On(Base::Api, "GET", "/claim/" + ref, fake::Answer::Json(200, c.downloaded.dump()));

    Verdict v = VerifyOnBothFronts(server);
    EXPECT_EQ(fake.Requests(Base::Api, "GET", "/claim/*").empty(), c.downloaded.is_null());
    if (!c.verified) {
      EXPECT_NE(v.command.err.find("does not have its hash"), std::string::npos) << v.command.err;
      EXPECT_EQ(v.command.status, 2) << v.command.out << v.command.err;
      EXPECT_EQ(v.command.out, "");
      EXPECT_NE(v.command.err.find(kNoMatch), std::string::npos) << v.command.err;
      EXPECT_EQ(v.local_api.status, 404) << v.local_api.body;
      EXPECT_EQ(v.local_api.body, "\"no registration found with given hash\"\n");
      EXPECT_EQ(v.local_api.body.find("Rk9SR0VE"), std::string::npos);
      continue;
    }
    ASSERT_EQ(v.command.status, 0) << v.command.out << v.command.err;
    ASSERT_EQ(v.local_api.status, 200) << v.local_api.body;
    for (const std::string& text : {v.command.out, v.local_api.body}) {
      const json out = json::parse(text);
      EXPECT_EQ(out["verified"], true);
      ASSERT_EQ(out["events"].size(), 1u);
      EXPECT_EQ(out["events"][0]["ref"], ref);
      EXPECT_EQ(out["events"][0]["signature"]["pkcs7_data"], "MIIBgenuine");
    }
  }
}

// What the service answered, read as it stands, shows no valid registration of the document:
// "no match" (status 2, 404), as when the hash is unknown. So does a claim the record names that
// the claim endpoint answers with a JSON null. A claim download that gets no answer in time, or an
// error answer, is no answer: an error (status 1, 500), since the record names a registration that
// could not be checked.
TEST_F(VerificationAnswers, FailuresReadAsNoMatchOnlyWhereTheServiceAnswered) {
  const json registered = RegistrationClaim();
  claims::test::Bytes random_bytes(200, 0x5a);
  random_bytes[0] = 0x07;  // no public key starts so
  claims::test::Recipient other_key;
  const json random_claim = EncryptedClaim(random_bytes);
  const json foreign_claim = EncryptedClaim(claims::test::Encrypt(other_key.key, registered.dump()));
  fake::Answer late = fake::Answer::Json(200, registered.dump());
  late.delay = std::chrono::seconds(30);
  auto server = Server();
  ASSERT_TRUE(server.Ready());
  struct Case {
    const char* name;
    std::string ref;
    json claims;
    std::string record_hash;  // "" for the document's
    std::optional<fake::Answer> download;
    std::string failure;  // the verifier's failure, which the command logs
    int command_status;
    int local_api_status;
  } cases[] = {
      {"the record names another document", ClaimHash(registered), json::array({registered}),
       "0x" + std::string(64, 'a'), std::nullopt, "file hash differ from given", 2, 404},
      {"an encrypted claim of random bytes", ClaimHash(random_claim), json::array({random_claim}), "", std::nullopt,
       "ecies: invalid public key", 2, 404},
      {"a claim encrypted to another key", ClaimHash(foreign_claim), json::array({foreign_claim}), "", std::nullopt,
       "ecies: invalid message", 2, 404},
      {"a claim download past its time", ClaimHash(registered), json::array(), "", late, "deadline exceeded", 1, 500},
      {"the claim endpoint answers null", ClaimHash(registered), json::array(), "", fake::Answer::Json(200, "null"),
       "claim not found", 2, 404},
      {"the claim endpoint fails", ClaimHash(registered), json::array(), "", fake::Answer::Text(500, "database down"),
       "unexpected status code", 1, 500},
      {"the claim endpoint refuses the call", ClaimHash(registered), json::array(), "", fake::Answer::Status(403),
       "unexpected status code", 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    ServeConfig(json{{"client_versions", json::object()}, {"root_ca_key", claims::test::AddressOf(kRoot)}}.dump());
    ServeRecord(c.ref, c.claims, c.record_hash);
    if (c.download) fake.On(Base::Api, "GET", "/claim/" + c.ref, *c.download);

    ExpectVerdict(VerifyOnBothFronts(server), c.failure, c.command_status, c.local_api_status);
  }
}

// A claim the service's own record names and its claim endpoint answers 404 for is a verification
// that could not be done, never "no match": an error (status 1, 500) on every kind of claim, for a
// 404 of the endpoint, of a proxy in front of it or at the end of a redirect (also to another
// origin, as a lagging mirror), and when only the second of two claims gets it. Only a JSON null
// says that there is no such claim. Each kind of claim verifies when it is served.
TEST_F(VerificationAnswers, AClaimAnsweredNotFoundLeavesTheVerificationUndone) {
  const json v2 = RegistrationClaim();  // a QES proof and an identity claim of the root authority
  json v1 = {{"@context", std::string(claims::claim::kSchemaClaimV1)},
             {"@id", "cert:hash:" + hash},
             {"scope", "register"},
             {"exp", {{"value", 1893456000}}},
             {"proof", {{"type", "ECDSA"}, {"creator", claims::test::AddressOf(kSigner)}}}};
  claims::test::Sign(v1, kSigner);
  const json encrypted = EncryptedClaim(claims::test::Encrypt(claim_key.key, v2.dump()));
  const fake::Answer not_found = fake::Answer::Json(404, R"({"message":"claim not found"})");
  const fake::Answer proxy_page{
      .status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<html><h1>404 Not Found</h1></html>"};
  // An answer that sends the download on to `to`'s "/mirror/<ref>".
  const auto moved_to = [&](Base to, const std::string& ref) {
    return fake::Answer{.status = 302, .headers = {{"Location", fake.Url(to) + "/mirror/" + ref}}, .body = ""};
  };
  auto server = Server();
  ASSERT_TRUE(server.Ready());
  struct Case {
    const char* name;
    const json* carried;        // a claim the record carries and names first; none: the record names one
    const json* asked;          // the claim the record names without carrying it
    std::optional<Base> moved;  // where the claim endpoint sends the download on to
    fake::Answer answer;        // what the claim's download ends with
    int command_status;
  } cases[] = {
      {"a claim v1, served", nullptr, &v1, {}, fake::Answer::Json(200, v1.dump()), 0},
      {"a claim v1, 404", nullptr, &v1, {}, not_found, 1},
      {"a claim v1, 404 at another origin", nullptr, &v1, Base::Store, not_found, 1},
      {"a claim v2, served", nullptr, &v2, {}, fake::Answer::Json(200, v2.dump()), 0},
      {"a claim v2, 404", nullptr, &v2, {}, not_found, 1},
      {"a claim v2, 404 at another origin", nullptr, &v2, Base::Store, not_found, 1},
      {"a claim v2, 404 at the same origin", nullptr, &v2, Base::Api, fake::Answer::Status(404), 1},
      {"a claim v2, a proxy's 404 page", nullptr, &v2, {}, proxy_page, 1},
      {"a claim v2, null at another origin", nullptr, &v2, Base::Store, fake::Answer::Json(200, "null"), 2},
      {"an encrypted claim, served", nullptr, &encrypted, {}, fake::Answer::Json(200, encrypted.dump()), 0},
      {"an encrypted claim, 404", nullptr, &encrypted, {}, not_found, 1},
      {"an encrypted claim, 404 at another origin", nullptr, &encrypted, Base::Store, not_found, 1},
      {"the second of two claims, served", &v1, &v2, {}, fake::Answer::Json(200, v2.dump()), 0},
      {"the second of two claims, 404", &v1, &v2, {}, not_found, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    ServeConfig(json{{"client_versions", json::object()}, {"root_ca_key", claims::test::AddressOf(kRoot)}}.dump());
    const std::string ref = ClaimHash(*c.asked);
    if (c.carried != nullptr) {
      ServeRecord({ClaimHash(*c.carried), ref}, json::array({*c.carried}));
    } else {
      ServeRecord(ref, json::array());
    }
    if (c.moved) {
      fake.On(Base::Api, "GET", "/claim/" + ref, moved_to(*c.moved, ref));
      fake.On(*c.moved, "GET", "/mirror/" + ref, c.answer);
    } else {
      fake.On(Base::Api, "GET", "/claim/" + ref, c.answer);
    }

    Verdict v = VerifyOnBothFronts(server);
    EXPECT_EQ(fake.Requests(Base::Api, "GET", "/claim/*").size(), 2u);  // once per front
    if (c.moved) {
      EXPECT_EQ(fake.Requests(*c.moved, "GET", "/mirror/" + ref).size(), 2u);
    }
    if (c.command_status == 0) {
      ASSERT_EQ(v.command.status, 0) << v.command.out << v.command.err;
      ASSERT_EQ(v.local_api.status, 200) << v.local_api.body;
      for (const std::string& text : {v.command.out, v.local_api.body}) {
        const json out = json::parse(text);
        EXPECT_EQ(out["events"].size(), c.carried != nullptr ? 2u : 1u);
        EXPECT_EQ(out["events"].back()["ref"], ref);
      }
      continue;
    }
    ExpectVerdict(v, c.command_status == 2 ? "claim not found" : "unexpected status code", c.command_status,
                  c.command_status == 2 ? 404 : 500);
  }
}

// A claim download is bounded in size as the verification record is (64 MiB): a 1 GiB claim,
// announced or sent without a length, fails the verification as an answer that could not be
// read, and the command holds far less than the claim. The fake makes the claim while it sends
// it; neither side holds it whole.
TEST_F(VerificationAnswers, AClaimPastTheBoundFailsUnread) {
  const json registered = RegistrationClaim();
  const std::string ref = ClaimHash(registered);
  auto server = Server();
  ASSERT_TRUE(server.Ready());
  const std::string refusal = "exceeds 67108864 bytes";
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    fake.ClearRoutes();
    ServeConfig(json{{"client_versions", json::object()}, {"root_ca_key", claims::test::AddressOf(kRoot)}}.dump());
    ServeRecord(ref, json::array());
    fake.On(Base::Api, "GET", "/claim/" + ref,
            fake::Answer::Made(200, {R"({"@context":")" + std::string(claims::claim::kSchemaClaimV2) + R"(","junk":")",
                                     std::string(1024, 'j'), std::uint64_t{1} << 20, R"("})", announced}));

    Verdict v = VerifyOnBothFronts(server);
    EXPECT_EQ(v.command.status, 1) << v.command.out << v.command.err;
    EXPECT_NE(v.command.out.find(refusal), std::string::npos) << v.command.out;
    EXPECT_LT(v.command.peak_kib, 256 * 1024 * test_support::TouchedMemoryFactor()) << "a run that read the claim";
    EXPECT_EQ(v.local_api.status, 500) << v.local_api.body;
    EXPECT_NE(v.local_api.body.find(refusal), std::string::npos) << v.local_api.body;
  }
}

}  // namespace
}  // namespace norvanta::e2e
