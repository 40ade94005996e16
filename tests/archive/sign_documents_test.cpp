/*
 * Signs small generated PDFs through the document client against a fake service and checks both
 * the requests sent and the files produced. A signing run first looks for stored signatures. If
 * they do not fit all the documents, it posts the hashes in a single request, then either polls
 * for the values or, with a redirect URL set, stops as pending. The fake signs the posted hashes
 * with a test key and keeps its answer in the fixture, where the reuse tests read it to build the
 * stored signatures of a second run. Those tests therefore need a complete first run before they
 * script the lookup.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive/client/nvta_client.hpp"
#include "archive/client/sign_documents.hpp"
#include "archive_test_support.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/external_tool.hpp"
#include "support/one_page_pdf.hpp"
#include "support/test_signer.hpp"

namespace norvanta::archive_test {
namespace {

using archive::client::AddSignatureDocument;
using Json = nlohmann::json;

// A one-page PDF with the system's document options.
std::string OnePagePdf(const std::string& title) {
  // The title goes between the parentheses of a PDF string without escaping, so it must not hold
  // unbalanced parentheses or backslashes.
  return test_support::OnePagePdf("<< /Title (" + title +
                                  ") /NorvantaDocumentOptions ({\"signaturePlacement\":\"manual\"}) >>");
}

using Signer = test_support::TestSigner;

// Reads a stream from its start wherever it was left. The state is cleared first because seekg
// does nothing on a stream whose fail bit is set. The stream ends up at its end, but a further
// call rewinds it again.
std::string Slurp(std::istream& in) {
  in.clear();
  in.seekg(0);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SignDocumentsTest : public ArchiveServiceTest {
 protected:
  // By default the service holds no signatures, so a run goes on to the sign request unless a test
  // scripts this lookup anew.
  SignDocumentsTest() { fake.On(Base::Document, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})")); }

  // A document client that polls without pausing.
  std::shared_ptr<docapi::Client> QuickClient() {
    config::Config run;
    run.StorageURL = Doc() + "/storage";
    auto options = docapi::ClientOptionsFor(run, "uxm-cli/test");
    // The pause between two status requests goes through this hook. Doing nothing here lets the
    // pending answer be followed at once by the next poll.
    options.Polling.sleep = [](auto) {};
    return docapi::NewClient(nullptr, Doc(), "Bearer configured", options);
  }

  // Two documents; `takeable`: contents the signing may take over and sign in place.
  static std::vector<AddSignatureDocument> Documents(bool takeable = false) {
    std::vector<AddSignatureDocument> docs(2);
    for (int i = 0; i < 2; ++i) {
      auto& d = docs[static_cast<std::size_t>(i)];
      d.ID = fmt::format("file-{}", i + 1);
      d.DocumentID = fmt::format("doc-{}", i + 1);
      d.FileName = fmt::format("contract-{}.pdf", i + 1);
      // The title differs between the two documents, so their hashes do too. It is the same on
      // each call, which lets a second run arrive at the hashes that the stored signatures of a
      // first run are filed under.
      const std::string pdf = OnePagePdf(fmt::format("Contract {}", i + 1));
      if (takeable) {
        d.Content = std::make_shared<pdf::reader::TakeableDocument>(pdf);
      } else {
        d.Content = std::make_shared<std::istringstream>(pdf);
      }
      d.SignaturePosition.PageNo = 1;
      d.SignaturePosition.Llx = 40;
      d.SignaturePosition.Lly = 40;
      d.SignaturePosition.Height = 60;
    }
    return docs;
  }

  // SignedAt is left unset. The signing fills it in, and tests read it back from the options they
  // passed, so each run needs its own options object.
  static pdf::model::SignatureOptions Options() {
    pdf::model::SignatureOptions o;
    o.Name = "Test Signer";
    o.Email = "signer@example.com";
    o.LegalWeight = "standard";
    o.Jurisdiction = "eu";
    return o;
  }

  // The fake answers the sign request "pending" and signs in its second status answer. The
  // second document's value is filed under its SHA-256 hash only.
  void ServeSigning(const Signer& signer) {
    // The signer is captured by reference and must still exist whenever a sign request arrives.
    fake.On(Base::Document, "POST", "/file/sign", [this, &signer](const fake::Request& r) {
      Json signatures = Json::array();
      const Json items = Json::parse(r.body);
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The position decides here: the client lists SHA-512 first and SHA-256 second, which the
        // first test checks by algorithm name.
        const std::string sha512 = items[i]["hashes"][0]["value"];
        const std::string sha256 = items[i]["hashes"][1]["value"];
        if (i == 0) {
          signatures.push_back({{"file_hash", sha512}, {"signature_value", signer.SignSha512(sha512)}});
          continue;
        }
        // The signature is still made over the SHA-512 value; what changes is the hash it is filed
        // under. A client that looked up values by SHA-512 alone would find none for this
        // document.
        signatures.push_back({{"file_hash", sha256}, {"signature_value", signer.SignSha512(sha512)}});
      }
      // The status handler below reads the same string, so both hold the mutex while they touch
      // it.
      std::lock_guard lock(mu);
      signed_answer = Json{{"request_id", "req-1"}, {"status", "success"}, {"signatures", signatures}}.dump();
      return Answer::Json(200, R"({"request_id":"req-1","status":"pending","signatures":[]})");
    });
    // The path ends in the request_id of the POST answer, which is how the client must find it.
    // The first poll gets "pending", so success takes a second one.
    fake.OnHandlers(
        {Base::Document, "GET", "/file/sign/req-1", std::nullopt},
        {[](const fake::Request&) { return Answer::Json(200, R"({"request_id":"req-1","status":"pending"})"); },
         [this](const fake::Request&) {
           std::lock_guard lock(mu);
           return Answer::Json(200, signed_answer);
         }});
  }

  static void ExpectValid(const std::string& pdf) { test_support::ExpectValidSignature(pdf); }

  std::mutex mu;
  // The success answer, with one signature per posted document. It is empty until a sign request
  // has been handled.
  std::string signed_answer;
};

TEST_F(SignDocumentsTest, OneRequestForAllDocumentsThenEachItsOwnSignature) {
  Signer signer;
  ServeSigning(signer);
  auto docs = Documents();
  auto options = Options();
  int statuses = 0;
  auto client = archive::client::NewNvtaClient(QuickClient());
  auto out = client->SignDocuments(Context(), docs, "signer-token", options,
                                   [&](const docapi::model::FileSignResponse&) { ++statuses; });
  ASSERT_TRUE(out) << CodeAndMessage(out.error());

  auto posts = fake.Requests(Base::Document, "POST", "/file/sign");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Query(), "jurisdiction=eu&legal_weight=standard");
  EXPECT_EQ(posts[0].Header("Norvanta-Signer-Token"), "signer-token");
  const Json body = Json::parse(posts[0].body);
  ASSERT_EQ(body.size(), 2u);
  // The time must be UTC with a literal Z and at most six fractional digits. The fraction may be
  // missing altogether.
  const std::regex utc_micro(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,6})?Z)");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(body[i]["id"], docs[i].ID);
    EXPECT_EQ(body[i]["document_id"], docs[i].DocumentID);
    EXPECT_EQ(body[i]["name"], docs[i].FileName);
    const std::string keccak = body[i]["hash"];
    // "0x" and two digits per byte: 2 + 2 * 32 = 66 characters for a 32-byte hash. The 64 bytes of
    // SHA-512 below give 2 + 128 = 130.
    EXPECT_TRUE(keccak.starts_with("0x") && keccak.size() == 66) << keccak;
    ASSERT_EQ(body[i]["hashes"].size(), 2u);
    EXPECT_EQ(body[i]["hashes"][0]["algorithm"], "SHA-512");
    EXPECT_EQ(body[i]["hashes"][1]["algorithm"], "SHA-256");
    const std::string sha512 = body[i]["hashes"][0]["value"], sha256 = body[i]["hashes"][1]["value"];
    EXPECT_TRUE(sha512.starts_with("0x") && sha512.size() == 130) << sha512;
    EXPECT_TRUE(sha256.starts_with("0x") && sha256.size() == 66) << sha256;
    EXPECT_TRUE(std::regex_match(body[i]["signed_at"].get<std::string>(), utc_micro)) << body[i]["signed_at"];
    // All documents of a request share one signing time, and the same value is written back to the
    // caller's options.
    EXPECT_EQ(body[i]["signed_at"], body[0]["signed_at"]);
    EXPECT_EQ(body[i]["signed_at"], options.SignedAt.Format());
  }
  EXPECT_NE(body[0]["hashes"][0]["value"], body[1]["hashes"][0]["value"]);
  EXPECT_EQ(fake.Requests(Base::Document, "GET", "/file/sign/req-1").size(), 2u);
  // Three answers arrive in this run, one to the POST and two to the polls, and the callback is
  // called for two of them.
  EXPECT_EQ(statuses, 2);

  ASSERT_EQ(out->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(docs[i].SignedContent);
    const std::string signed_pdf = Slurp(*docs[i].SignedContent);
    // A signature is appended to the file, so the signed document begins with the unchanged
    // original bytes.
    EXPECT_TRUE(signed_pdf.starts_with(Slurp(*docs[i].Content)));
    ExpectValid(signed_pdf);
  }
}

TEST_F(SignDocumentsTest, ExistingSignaturesOfTheNewestTimeAreReusedWithoutASignRequest) {
  Signer signer;
  ServeSigning(signer);
  auto first = Documents();
  auto first_options = Options();
  // This run exists to obtain real signatures and the time they were made for; its documents are
  // not looked at again.
  ASSERT_TRUE(archive::client::SignDocuments(Context(), *QuickClient(), nullptr, first, "", first_options, nullptr));
  const std::string signed_at = first_options.SignedAt.Format();

  // What the service now holds for the files, and an older set whose values are useless.
  Json stored = Json::array();
  const Json served = Json::parse(signed_answer);
  for (const auto& s : served["signatures"]) {
    // The hashes are copied as the fake filed them, SHA-512 for the first document and SHA-256 for
    // the second, so stored signatures too must be found under either.
    stored.push_back({{"signed_at", signed_at},
                      {"file_hash", s["file_hash"]},
                      {"signature_value", s["signature_value"]},
                      {"ocsps", Json::array()},
                      {"crls", Json::array()}});
    // The older entry carries the same file hash, so matching by hash alone is not enough to
    // choose. Taking this one would show in the signing time and in the failed validation.
    stored.push_back(
        {{"signed_at", "2001-01-01T00:00:00Z"}, {"file_hash", s["file_hash"]}, {"signature_value", "AAAA"}});
  }
  fake.On(Base::Document, "GET", "/signature", Answer::Json(200, Json{{"signatures", stored}}.dump()));
  // The first run's sign request would otherwise be counted against the second, which must send
  // none.
  fake.ClearJournal();

  auto again = Documents();
  auto options = Options();
  auto out = archive::client::SignDocuments(Context(), *QuickClient(), nullptr, again, "", options, nullptr);
  ASSERT_TRUE(out) << CodeAndMessage(out.error());
  EXPECT_TRUE(fake.Requests(Base::Document, "POST", "/file/sign").empty());
  auto lookups = fake.Requests(Base::Document, "GET", "/signature");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Query(), "file_ids=file-1,file-2");
  // The options started without a time and now hold the stored one. The signatures cover content
  // made for that time, so signing with the current time would give other hashes and the stored
  // values would not fit.
  EXPECT_EQ(options.SignedAt.Format(), signed_at);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(again[i].SignedContent);
    ExpectValid(Slurp(*again[i].SignedContent));
  }
}

TEST_F(SignDocumentsTest, WithARedirectTheLinkGoesToTheHandlerOnceAndNothingIsPolled) {
  fake.On(Base::Document, "POST", "/file/sign",
          Answer::Json(200, R"({"request_id":"req-9","status":"pending","sign_url":"https://sign.example/s/9",)"
                            R"("signatures":[]})"));
  auto docs = Documents();
  auto options = Options();
  // A redirect URL changes the course of the run: the signer is sent to a link, so the client
  // reports that link and returns instead of polling.
  options.FidentityRedirectURLs.SuccessRedirect = "https://app.example/done";
  std::vector<std::string> links;
  auto out =
      archive::client::SignDocuments(Context(), *QuickClient(), nullptr, docs, "", options,
                                     [&](const docapi::model::FileSignResponse& r) { links.push_back(r.SignURL); });
  // Pending is reported as an error, so a caller cannot take documents without signatures for
  // signed ones.
  ASSERT_FALSE(out);
  EXPECT_EQ(CodeAndMessage(out.error()), "signature_value_pending: Signature value not found.");
  EXPECT_EQ(links, std::vector<std::string>{"https://sign.example/s/9"});
  EXPECT_EQ(fake.Requests(Base::Document, "POST", "/file/sign").size(), 1u);
  EXPECT_TRUE(fake.Requests(Base::Document, "GET", "/file/sign/*").empty());
  // After a pending run SignedContent stays null, which is what callers can test for.
  EXPECT_FALSE(docs[0].SignedContent);
  EXPECT_FALSE(docs[1].SignedContent);
}

TEST_F(SignDocumentsTest, StoredSignaturesThatDoNotCoverEveryDocumentLeadToANewSignRequest) {
  // The single entry has a hash that belongs to neither document, so the reuse attempt has to be
  // given up.
  fake.On(Base::Document, "GET", "/signature",
          Answer::Json(200, R"({"signatures":[{"signed_at":"2030-01-01T00:00:00Z","file_hash":"0x00",)"
                            R"("signature_value":"AAAA"}]})"));
  fake.On(Base::Document, "POST", "/file/sign",
          Answer::Json(200, R"({"request_id":"req-3","status":"pending","signatures":[]})"));
  auto docs = Documents();
  auto options = Options();
  // The failure URL alone is enough to stop the polling. No status route for "req-3" is scripted
  // here.
  options.FidentityRedirectURLs.FailureRedirect = "https://app.example/failed";
  LogCapture logs;
  auto out = archive::client::SignDocuments(Context(), *QuickClient(), nullptr, docs, "", options, nullptr);
  ASSERT_FALSE(out);
  EXPECT_EQ(CodeAndMessage(out.error()), "signature_value_pending: Signature value not found.");
  auto posts = fake.Requests(Base::Document, "POST", "/file/sign");
  ASSERT_EQ(posts.size(), 1u);
  // The time of the rejected signatures must not leak into the new request, which is signed with a
  // time of its own.
  EXPECT_NE(Json::parse(posts[0].body)[0]["signed_at"], "2030-01-01T00:00:00Z");
  EXPECT_NE(logs.Text().find("Existing signatures not found, signing documents"), std::string::npos);
}

// Stored signatures that fit the first document but not the second: the first document, already
// signed in its own bytes, gets them back, and both are signed afresh through a sign request.
TEST_F(SignDocumentsTest, APartialReuseGivesTheDocumentsBackBeforeTheNewSignRequest) {
  Signer signer;
  ServeSigning(signer);
  auto first = Documents();
  auto first_options = Options();
  ASSERT_TRUE(archive::client::SignDocuments(Context(), *QuickClient(), nullptr, first, "", first_options, nullptr));
  const Json served = Json::parse(signed_answer);
  // There are as many entries as documents and they share one time, so the set looks complete by
  // count. That the second fits no document shows only when the hashes are compared, after the
  // first document has been signed.
  const Json stored = Json::array(
      {{{"signed_at", first_options.SignedAt.Format()},
        {"file_hash", served["signatures"][0]["file_hash"]},
        {"signature_value", served["signatures"][0]["signature_value"]}},
       {{"signed_at", first_options.SignedAt.Format()}, {"file_hash", "0x00"}, {"signature_value", "AAAA"}}});
  fake.On(Base::Document, "GET", "/signature", Answer::Json(200, Json{{"signatures", stored}}.dump()));
  fake.ClearJournal();

  auto again = Documents(/*takeable=*/true);
  std::vector<std::string> originals;
  // The bytes are copied before the run because signing may take over the content, after which the
  // stream can no longer serve as the reference. The view points into the stream's own buffer, so
  // it has to become a separate string.
  for (const auto& d : again) originals.push_back(std::string(dynamic_cast<std::istringstream&>(*d.Content).view()));
  auto options = Options();
  auto out = archive::client::SignDocuments(Context(), *QuickClient(), nullptr, again, "", options, nullptr);
  ASSERT_TRUE(out) << CodeAndMessage(out.error());
  EXPECT_EQ(fake.Requests(Base::Document, "POST", "/file/sign").size(), 1u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(again[i].SignedContent);
    const std::string signed_pdf = Slurp(*again[i].SignedContent);
    EXPECT_TRUE(signed_pdf.starts_with(originals[i]));
    // Validation shows that nothing of the abandoned first attempt disturbs the final signature.
    ExpectValid(signed_pdf);
  }
}

// Metadata the caller already read from a document's content is taken as it is (the content is
// not read and hashed again); a document without it is read.
TEST_F(SignDocumentsTest, MetadataGivenWithTheContentIsNotReadAgain) {
  fake.On(Base::Document, "POST", "/file/sign",
          Answer::Json(200, R"({"request_id":"req-4","status":"pending","signatures":[]})"));
  auto docs = Documents();
  // This has the form of a Keccak-256 value but is not the hash of the document. Finding it in the
  // request proves that it was passed on and not computed.
  const std::string given = "0x" + std::string(64, 'a');
  docs[0].metadata.Hashes.push_back(
      {std::string(pdf::model::kHashSourceWholeDocument), std::string(pdf::model::kHashAlgorithmKeccak256), given});
  auto options = Options();
  // Ends the run at the pending answer, since the posted body is all this test needs.
  options.FidentityRedirectURLs.FailureRedirect = "https://app.example/failed";
  auto out = archive::client::SignDocuments(Context(), *QuickClient(), nullptr, docs, "", options, nullptr);
  ASSERT_FALSE(out);  // the fake never signs
  auto posts = fake.Requests(Base::Document, "POST", "/file/sign");
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0].body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["hash"], given);
  const std::string read = body[1]["hash"];
  // The second document came without metadata, so its value must have been computed from the
  // content: right length, and different from the given one.
  EXPECT_TRUE(read.starts_with("0x") && read.size() == 66 && read != given) << read;
}

// An empty weight and "standard" both become "ses", and the other accepted values come back
// unchanged. The comparison is case-sensitive, so "SES" is refused, and the error quotes the value
// as it was given.
TEST(SignDocumentsLegalWeight, AcceptedAndRefusedValues) {
  const struct {
    std::string in;
    std::string out;  // empty: refused
  } cases[] = {{"", "ses"},    {"standard", "ses"}, {"ses", "ses"}, {"qes", "qes"}, {"aes", "aes"},
               {"pes", "pes"}, {"seal", "seal"},    {"SES", ""},    {"none", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = archive::client::validateLegalWeight(Context(), c.in);
    if (!c.out.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.out);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeAndMessage(got.error()),
              "invalid_legal_weight: legal weight '" + c.in +
                  "' is not supported.  Available: standard, seal, pes, aes and qes (lower case)");
  }
}

}  // namespace
}  // namespace norvanta::archive_test
