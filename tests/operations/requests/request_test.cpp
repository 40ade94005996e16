// Creating signature requests against the fake service: what the service receives, and that
// every link handed out opens its documents.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/keccak.hpp"
#include "requests_test_support.hpp"

namespace norvanta::operations::requests_test {
namespace {

// Creates signature requests through the fixture's service and compares the recorded creation
// bodies, the archive's contents and the returned links. The usual path runs from a PDF through
// archiving, key wrapping and creation to a sign link, which OpenedDocuments then follows back to
// the original bytes. Recorded bodies and stored documents add up within a test, so order matters:
// later checks read the newest body or compare counts with an earlier value. The refusal tests
// check that a failing document leaves nothing sent, stored or created.
const std::filesystem::path kGolden = NV_GOLDEN_DIR;

Json ReadGolden(const std::string& name) {
  std::ifstream in(kGolden / name);
  EXPECT_TRUE(in) << (kGolden / name);
  // Parsing without exceptions makes a missing or malformed file a discarded value instead of a
  // thrown parse error.
  return Json::parse(in, nullptr, false);
}

// A key generator that always hands out the same plain key.
digitalArchiveEncryptionKeysGenerator FixedKey(const std::string& key_hex) {
  // The algorithm is ignored and the XOR key and password stay empty, so this generator fits only
  // requests without a generated password.
  return [key_hex](std::string_view) -> Result<pdf::crypt::DigitalArchiveEncryptionKeys> {
    pdf::crypt::DigitalArchiveEncryptionKeys keys;
    keys.EncryptionKey = *encoding::HexDecode(key_hex);
    return keys;
  };
}

// A link without "#" comes back whole, since substr then runs to the end.
std::string LinkWithoutFragment(const std::string& link) { return link.substr(0, link.find('#')); }

class RequestTest : public RequestFixture {
 protected:
  SignatureRequestOptions Signer(const std::string& email) {
    SignatureRequestOptions options;
    options.SignatureRequest.Email = email;
    options.SignatureRequest.Name = "Signer " + email.substr(0, email.find('@'));
    return options;
  }
};

// Two documents, one request per signer: the exact creation body, and each signer's link opens
// both documents from the archive.
TEST_F(RequestTest, TwoDocumentsForTwoSignersOpenWithEachSignLink) {
  SetAccount(/*pades=*/true, /*external_store=*/false);
  const std::string request_key = KeyHex('\x51');
  // With a known request key the test can open the wrapped document keys itself and compare the
  // key in the sign links.
  Service s = WithKeyGenerator(service, FixedKey(request_key));
  const std::string first = ProcessedPdf("first", "DocAAAAAAAA", KeyHex('\x01'));
  const std::string second = ProcessedPdf("second", "DocBBBBBBBB", KeyHex('\x02'));

  // The documents are built anew for each call, so the second request does not start from objects
  // the first has already worked on.
  auto documents = [&] {
    RequestDocument a = ContentDocument(first, "first.pdf");
    a.LegalWeight = "ses";
    a.Jurisdiction = "zertes";
    // The first document gives its position as JSON text and the second as a typed list, so that
    // both ways of stating it end up in the compared body.
    a.SignaturePosition = R"({"pageNo":1,"llx":10,"lly":20})";
    RequestDocument b = ContentDocument(second, "second.pdf");
    SignaturePosition position;
    position.PageNo = 2;
    position.Llx = 100.5;
    position.LegalWeight = "aes";
    b.SignaturePositions = {position};
    return std::vector<RequestDocument>{a, b};
  };

  std::vector<std::string> links;
  for (const std::string email : {"one@example.com", "two@example.com"}) {
    auto response = s.Request(Context(), false, documents(), {}, Signer(email));
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->Password, "");
    links.push_back(response->RequestURL);
  }
  // The second request finds both documents archived already.
  EXPECT_EQ(archive.StoredCount(), 2u);

  ASSERT_EQ(requests.Created().size(), 2u);
  // A copy, because the links in it are rewritten before the comparison.
  Json body = requests.Created()[0];
  std::vector<std::string> wrapped;
  // The wrapped keys differ on each run, so their fragments are replaced by a fixed text here and
  // in the golden body. The original links are kept for opening further down.
  for (Json& item : body["signers"][0]["envelope_items"]) {
    const std::string link = item["link"].get<std::string>();
    wrapped.push_back(link);
    item["link"] = LinkWithoutFragment(link) + "#<wrapped document key>";
  }
  Json golden = ReadGolden("request_two_documents.json");
  golden["signers"][0]["envelope_items"][0]["link"] = ArchiveLink("DocAAAAAAAA") + "#<wrapped document key>";
  golden["signers"][0]["envelope_items"][1]["link"] = ArchiveLink("DocBBBBBBBB") + "#<wrapped document key>";
  EXPECT_EQ(body.dump(2), golden.dump(2));

  // Each envelope link carries its document key wrapped under the request key.
  ASSERT_EQ(wrapped.size(), 2u);
  // The wrapped links follow the order of the documents, so index 0 must open to the 0x01 key and
  // index 1 to the 0x02 key.
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    auto scheme = SchemeOf(wrapped[i]);
    EXPECT_EQ(scheme.Type, "enc_doc_enc_key");
    EXPECT_EQ(scheme.PasswordEncryptionScheme, "");
    auto sealed = encoding::Base64Decode(scheme.Key, encoding::kURLEncoding);
    ASSERT_TRUE(sealed);
    auto opened =
        pdf::crypt::DecryptEncryptionKey(Context(), std::string(sealed->begin(), sealed->end()), request_key, "", "");
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, KeyHex(i == 0 ? '\x01' : '\x02'));
  }

  auto creations = fake.Requests(Base::Api, "POST", "/signature/*/request");
  ASSERT_EQ(creations.size(), 2u);
  // The flag is false as these documents do not ask for the archive's QR code; the preparation
  // test below shows the opposite case.
  EXPECT_EQ(creations[0].target, "/signature/no-id/request?vellumark=false");

  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].substr(0, links[i].find('#')));
    const std::string n = std::to_string(i + 1);
    // The fake numbers its requests from 1, so the first signer expects sr-1 with token-1 and the
    // second sr-2 with token-2.
    EXPECT_EQ(LinkWithoutFragment(links[i]),
              kAppDomain + "/sign?signatureRequestID=sr-" + n + "&signerToken=token-" + n);
    auto scheme = SchemeOf(links[i]);
    EXPECT_EQ(scheme.Type, "key_enc_key");
    // The sign link carries the request key itself, unlike the envelope links, which carry
    // document keys wrapped under it.
    EXPECT_EQ(scheme.KeyInHex(Context()), request_key);
    // The full way back: sign link, request key, document keys, archive. Both documents must come
    // out byte for byte and in their original order.
    EXPECT_EQ(OpenedDocuments(links[i], ""), (std::vector<std::string>{first, second}));
  }
}

// A request key protected by a password: the link alone opens nothing, link and password open
// the documents; the password never reaches the service.
TEST_F(RequestTest, PasswordProtectedRequestKeys) {
  struct Case {
    const char* name;
    bool with_password;
    std::string custom;
    std::string algorithm;
  };
  int n = 0;
  for (const Case& c :
       std::vector<Case>{{"generated", true, "", "xor-b58"}, {"custom", false, "Custom Passw0rd!", "xor-argon"}}) {
    SCOPED_TRACE(c.name);
    // A separate id for each case keeps the second document from meeting the first one's archived
    // copy.
    const std::string id = "DocPass" + std::to_string(++n) + "AAA";
    const std::string document = ProcessedPdf(c.name, id, KeyHex('\x61'));
    SignatureRequestOptions options = Signer("pw@example.com");
    options.WithPassword = c.with_password;
    options.CustomPassword = c.custom;
    fake.ClearJournal();
    auto response = service.Request(Context(), false, {ContentDocument(document, "doc.pdf")}, {}, options);
    ASSERT_TRUE(response) << response.error().Text();
    // This has to stop the test: an empty password would be found at position 0 of any text, so
    // the search below could not tell anything.
    ASSERT_FALSE(response->Password.empty());
    if (!c.custom.empty()) {
      EXPECT_EQ(response->Password, c.custom);
    }

    auto scheme = SchemeOf(response->RequestURL);
    EXPECT_EQ(scheme.Type, "key_enc_key");
    EXPECT_EQ(scheme.PasswordEncryptionScheme, c.algorithm);
    const Json body = requests.Created().back();
    EXPECT_EQ(body["encryption_params"]["password_algorithm"], c.algorithm);
    // The service gets the key in the same protected form as the link, which is of no use without
    // the password.
    EXPECT_EQ(body["encryption_params"]["encryption_key"], scheme.Key);
    // The whole journal is searched, in bodies and targets alike, so requests to the other fake
    // services count too.
    for (const fake::Request& r : fake.Journal()) {
      EXPECT_EQ(r.body.find(response->Password), std::string::npos) << r.target;
      EXPECT_EQ(r.target.find(response->Password), std::string::npos) << r.target;
    }

    // A missing password must fail just like a wrong one, or the link alone would be enough to
    // open the documents.
    for (const std::string& wrong : {std::string(), std::string("not-the-password")}) {
      auto resolved = service.nvtaV2Client()->ResolveSignatureRequestURL(Context(), response->RequestURL, wrong);
      EXPECT_FALSE(resolved) << "opened with \"" << wrong << "\"";
    }
    EXPECT_EQ(OpenedDocuments(response->RequestURL, response->Password), std::vector<std::string>{document});
  }
}

// Documents that cannot be wrapped as given, and a document with neither link nor content, are
// refused before any request reaches the service.
TEST_F(RequestTest, UnusableDocumentsAreRefusedBeforeAnythingIsSent) {
  const std::string key_b64 = encoding::Base64Encode(encoding::Bytes(32, 7), encoding::kURLEncoding);
  const std::string processed = ProcessedPdf("kept", "DocKeptAAAA", KeyHex('\x07'));
  struct Case {
    std::string url;
    bool content;
    std::string want;
  };
  // The cases are a link without a key, a link with a password-protected key, and a document with
  // neither link nor content.
  std::vector<Case> cases = {
      {ArchiveLink("DocNoKeyAAA"), false,
       "invalid_request_url: Unable to read the document encryption key from the input URL"},
      {ArchiveLink("DocProtAAAA") + "#" + key_b64 + "&xor-b58", false,
       "invalid_request_url: Cannot use a password protected document URL here: its key is encrypted with xor-b58"},
      {"", false, "plain: URL and document are missing for file \"file-7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    fake.ClearJournal();
    RequestDocument bad;
    bad.File.ID = "file-7";
    bad.File.URL = c.url;
    // The usable document comes first on purpose. A service that archived documents one by one
    // while checking them would have stored it before reaching the bad one.
    auto response =
        service.Request(Context(), false, {ContentDocument(processed, "kept.pdf"), bad}, {}, Signer("x@example.com"));
    ASSERT_FALSE(response);
    EXPECT_EQ(CodeAndMessage(response.error()), c.want);
    EXPECT_EQ(RequestCount(), 0u);
  }
  // Checked once after all cases, since one stored document from any of them would show here.
  EXPECT_EQ(archive.StoredCount(), 0u);
}

// A document without the system's metadata is prepared under the prepare parameters' key, without
// password protection of that key, and archived once; its link then opens the prepared document.
TEST_F(RequestTest, UnprocessedDocumentIsPreparedAndArchived) {
  pdf::processor::PrepareParams prepare;
  prepare.EncryptionHexKey = KeyHex('\x44');
  // Asked for here, yet the prepared document must show no password algorithm: the request wraps
  // the plain document key, and the signer is given no password for it.
  prepare.PasswordEncryptionAlgorithm = "xor-b58";
  prepare.DigitalArchive = true;
  prepare.Scope = "sign";  // the PAdES road of a PAdES account
  auto response =
      service.Request(Context(), false, {ContentDocument(MinimalPdf("raw"), "raw.pdf")}, prepare, Signer("a@b.c"));
  ASSERT_TRUE(response) << response.error().Text();

  auto resolved = service.nvtaV2Client()->ResolveSignatureRequestURL(Context(), response->RequestURL, "");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  ASSERT_EQ(resolved->Files.size(), 1u);
  // The key recovered through the sign link is the one set in the prepare parameters, not a newly
  // generated one.
  EXPECT_EQ(resolved->Files[0].EncryptionScheme.KeyInHex(Context()), KeyHex('\x44'));
  const std::vector<std::string> opened = OpenedDocuments(response->RequestURL, "");
  ASSERT_EQ(opened.size(), 1u);
  std::istringstream in(opened[0]);
  auto metadata = service.pdfProcessor()->GetMetadata(Context(), in);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  // The raw PDF went in without the system's metadata, so a salt shows that preparation took
  // place.
  EXPECT_FALSE(metadata->Salt.empty());
  EXPECT_EQ(metadata->DocumentOptions.DigitalArchiveOptions.PasswordEncryptionAlgorithm, "");
  // The file id has to be read from the opened document, because preparation assigns it and the
  // test cannot know it beforehand.
  EXPECT_EQ(requests.Created().back()["signers"][0]["envelope_items"][0]["file_id"], metadata->FileUID);
  // The document asks for the archive's QR code, so the request is created with it.
  EXPECT_TRUE(metadata->DocumentOptions.DigitalArchiveOptions.AddQrCode);
  auto creations = fake.Requests(Base::Api, "POST", "/signature/*/request");
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].target, "/signature/no-id/request?vellumark=true");
  // Preparation stored the copy already; the request does not store it again.
  EXPECT_EQ(archive.StoredCount(), 1u);
}

TEST_F(RequestTest, UnprocessedDocumentWithoutPreparationIsRefused) {
  // The document is the same kind of raw PDF that the previous test prepares; only no_prepare
  // turns it into a refusal.
  auto response = service.Request(Context(), /*no_prepare=*/true, {ContentDocument(MinimalPdf("raw"), "raw.pdf")}, {},
                                  Signer("a@b.c"));
  ASSERT_FALSE(response);
  EXPECT_EQ(CodeAndMessage(response.error()), "unprocessed_file: Please provide processed file");
  EXPECT_TRUE(requests.Created().empty());
  EXPECT_EQ(archive.StoredCount(), 0u);
}

// The archive already holds another document under the link: nothing is created.
TEST_F(RequestTest, ArchivedCopyOfAnotherDocumentStopsTheRequest) {
  const std::string original = ProcessedPdf("original", "DocSameLink", KeyHex('\x08'));
  ASSERT_TRUE(service.Request(Context(), false, {ContentDocument(original, "a.pdf")}, {}, Signer("a@b.c")));
  // Same id and key as the original but different content, so the link matches while the stored
  // bytes do not.
  const std::string edited = ProcessedPdf("edited", "DocSameLink", KeyHex('\x08'));
  auto response = service.Request(Context(), false, {ContentDocument(edited, "a.pdf")}, {}, Signer("a@b.c"));
  ASSERT_FALSE(response);
  EXPECT_EQ(
      CodeAndMessage(response.error()),
      "digital_archive_document_mismatch: This document doesn't match with stored one. Have you edited the file?");
  // The one creation belongs to the first request; the refused one adds none.
  EXPECT_EQ(requests.Created().size(), 1u);
}

// A document given by its archive link is neither fetched nor stored; its key comes from the
// link. Its file id is the link's identifier for a PAdES account, and the document hash (empty
// for a linked document) otherwise.
TEST_F(RequestTest, DocumentsGivenByLinkAndFileIdentifiers) {
  const std::string document = ProcessedPdf("linked", "DocLinkedAA", KeyHex('\x09'));
  // This first request puts the document into the archive, which the links used below need in
  // order to open.
  ASSERT_TRUE(service.Request(Context(), false, {ContentDocument(document, "a.pdf")}, {}, Signer("a@b.c")));
  const std::size_t stored = archive.StoredCount();

  for (const bool pades : {true, false}) {
    SCOPED_TRACE(pades);
    SetAccount(pades, /*external_store=*/true);
    RequestDocument linked;
    // The fragment repeats the key the document was processed with: 32 bytes of 0x09.
    linked.File.URL =
        ArchiveLink("DocLinkedAA") + "#" + encoding::Base64Encode(encoding::Bytes(32, 9), encoding::kURLEncoding);
    linked.Filename = "linked.pdf";
    // Each pass needs content and an id of its own, so that exactly one new document is archived
    // per pass.
    const std::string other =
        ProcessedPdf(pades ? "other-p" : "other-n", pades ? "DocOtherPAA" : "DocOtherNAA", KeyHex('\x0a'));
    auto response =
        service.Request(Context(), false, {linked, ContentDocument(other, "other.pdf")}, {}, Signer("b@b.c"));
    ASSERT_TRUE(response) << response.error().Text();
    const Json items = requests.Created().back()["signers"][0]["envelope_items"];
    ASSERT_EQ(items.size(), 2u);
    if (pades) {
      EXPECT_EQ(items[0]["file_id"], "DocLinkedAA");
      EXPECT_EQ(items[1]["file_id"], "DocOtherPAA");
    } else {
      // The empty hash of a linked document leaves the field out altogether instead of sending an
      // empty string.
      EXPECT_FALSE(items[0].contains("file_id"));
      std::istringstream in(other);
      auto metadata = service.pdfProcessor()->GetMetadata(Context(), in);
      ASSERT_TRUE(metadata);
      // The expected hash is read from the document's own metadata, where it covers the whole
      // document.
      EXPECT_EQ(items[1]["file_id"], pdf::model::GetHash(metadata->Hashes, "Keccak256", "whole_document"));
    }
    EXPECT_EQ(OpenedDocuments(response->RequestURL, ""), (std::vector<std::string>{document, other}));
  }
  // Two passes store one content document each. A larger count would mean that the linked document
  // was stored again.
  EXPECT_EQ(archive.StoredCount(), stored + 2);
}

// Attachments are stored under keys of their own, which their links carry in hex.
TEST_F(RequestTest, AttachmentsAreStoredUnderTheirOwnKeys) {
  const std::string document = ProcessedPdf("with attachments", "DocAttachAA", KeyHex('\x0b'));
  SignatureRequestOptions options = Signer("att@example.com");
  options.Attachments = {{"terms.txt", StreamOf("the terms")}, {"annex.txt", StreamOf("the annex")}};
  auto response = service.Request(Context(), false, {ContentDocument(document, "a.pdf")}, {}, options);
  ASSERT_TRUE(response) << response.error().Text();

  const Json attachments = requests.Created().back()["signers"][0]["attachments"];
  ASSERT_EQ(attachments.size(), 2u);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    EXPECT_EQ(attachments[i]["filename"], i == 0 ? "terms.txt" : "annex.txt");
    const std::string url = attachments[i]["URL"].get<std::string>();
    const std::size_t hash = url.find('#');
    ASSERT_NE(hash, std::string::npos);
    // The fragment is the bare key of 64 hex digits, without the type and version fields that sign
    // links carry.
    const std::string key = url.substr(hash + 1);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_TRUE(url.starts_with(fake.Url(Base::Store) + "/bucket/attachment/document/")) << url;
    // The archive knows the object by its address alone, so the fragment with the key is cut off
    // first.
    auto stored = archive.StoredAt(url.substr(0, hash));
    ASSERT_TRUE(stored);
    // Attachments are sealed in the same way as wrapped keys, so the key-opening function returns
    // their text.
    auto plain = pdf::crypt::DecryptEncryptionKey(Context(), *stored, key, "", "");
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ(*plain, i == 0 ? "the terms" : "the annex");
    keys.push_back(key);
  }
  // With a shared key, the link to one attachment would open the other as well.
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(RequestTest, SignLinkOptionsAndEmailCreation) {
  const std::string document = ProcessedPdf("options", "DocOptionAA", KeyHex('\x0c'));
  SignatureRequestOptions options = Signer("opt@example.com");
  options.SendEmail = true;
  options.ForceIdentification = "qes";
  options.TSP = "tsp-1";
  options.SigningProcessID = "process-1";
  options.TeamSpaceID = "team 1";
  options.SuccessRedirectURL = "https://ok.example";
  auto response = service.Request(Context(), false, {ContentDocument(document, "a.pdf")}, {}, options);
  ASSERT_TRUE(response) << response.error().Text();
  // The exact comparison also shows what stays out of the link: the team space, the email flag and
  // the redirect address.
  EXPECT_EQ(LinkWithoutFragment(response->RequestURL),
            kAppDomain +
                "/sign?forceIdentification=qes&signatureRequestID=sr-1&signerToken=token-1&"
                "signingProcessID=process-1&tsp=tsp-1");
  auto creations = fake.Requests(Base::Api, "POST", "/signature/*/request");
  ASSERT_EQ(creations.size(), 1u);
  // The team space travels in the creation query, where its space becomes "+", and not in the
  // body's checked fields.
  EXPECT_EQ(creations[0].target, "/signature/no-id/request?team_space_id=team+1&vellumark=false");
  const Json body = requests.Created().back();
  EXPECT_EQ(body["send_email"], true);
  // The signing process id is sent to the service in addition to appearing in the sign link.
  EXPECT_EQ(body["signing_process_id"], "process-1");
  EXPECT_EQ(body["success_redirect_url"], "https://ok.example");
}

TEST_F(RequestTest, ServiceRefusalKeepsItsStatus) {
  // This answer takes the place of the fixture's usual success for creations, so the request fails
  // at its last step, after the document was handled.
  fake.On(Base::Api, "POST", "/signature/*/request", Answer::Json(409, R"({"message":"pending request"})"));
  const std::string document = ProcessedPdf("refused", "DocRefuseAA", KeyHex('\x0d'));
  auto response = service.Request(Context(), false, {ContentDocument(document, "a.pdf")}, {}, Signer("a@b.c"));
  ASSERT_FALSE(response);
  // The status must survive whatever the service layers add to the error, so that callers can tell
  // a conflict from other failures.
  EXPECT_EQ(errors::GetStatusCodeFromError(response.error()), 409);
}

// Key material reaches the log only as digests.
TEST_F(RequestTest, LogsHoldNoKeysPasswordsOrLinkKeys) {
  // Capturing starts before the document is processed, so records from that step are searched as
  // well.
  test_support::LogCapture logs;
  const std::string document = ProcessedPdf("logged", "DocLoggedAA", KeyHex('\x0e'));
  SignatureRequestOptions options = Signer("log@example.com");
  options.CustomPassword = "hidden-password-123";
  auto response = service.Request(Context(), false, {ContentDocument(document, "a.pdf")}, {}, options);
  ASSERT_TRUE(response) << response.error().Text();
  const std::string text = logs.Text();
  // Without this record the absence checks below could pass on an empty log.
  EXPECT_NE(text.find("Signature request created, returning key material to the caller"), std::string::npos);
  const std::string sign_key = SchemeOf(response->RequestURL).Key;
  const std::string link_key = SchemeOf(requests.Created().back()["signers"][0]["envelope_items"][0]["link"]).Key;
  // The signer token counts as a secret too, as it is part of the link that grants access. The
  // link keys are searched by their first 40 characters to catch shortened copies.
  for (const std::string& secret : {std::string("hidden-password-123"), KeyHex('\x0e'), sign_key.substr(0, 40),
                                    link_key.substr(0, 40), std::string("token-1")}) {
    const std::size_t at = text.find(secret);
    // The message is built only when the check fails, so "at" is then a real position. It prints
    // up to 300 characters before the match, and the test against 300 keeps the subtraction from
    // wrapping below zero.
    EXPECT_EQ(at, std::string::npos) << secret << " in: " << text.substr(at < 300 ? 0 : at - 300, 400);
  }
}

}  // namespace
}  // namespace norvanta::operations::requests_test
