// Adding files to an existing signature request against the fake service.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "requests_test_support.hpp"

namespace norvanta::operations::requests_test {
namespace {

// Adds files to signature requests, which most tests create first, and looks at what the service
// sent and what a signer could open afterwards. CreateRequest() yields the link and password that
// AddFiles needs, and WithDocumentKey() the key for files given as content. Successful calls are
// read back through the request's link with OpenedDocuments() or ResolveSignatureRequestURL().
// Refusals are judged by the error and by how far the call got: the archive's stored count against
// the one taken before, or the requests counted since ClearJournal(). Documents have their own ids
// and key bytes, so a mix-up of files or keys shows.
class AddFilesTest : public RequestFixture {
 protected:
  // A request for one processed document, its key protected as `options` ask.
  RequestResponse CreateRequest(SignatureRequestOptions options, const std::string& document) {
    // `options` is a copy, so the caller's value stays as it was and tests need not name a signer.
    options.SignatureRequest.Email = "signer@example.com";
    auto response = service.Request(Context(), false, {ContentDocument(document, "first.pdf")}, {}, options);
    EXPECT_TRUE(response) << response.error().Text();
    // After a failure the test goes on with an empty link and password, so errors that follow the
    // first one are consequences of it.
    return response ? *response : RequestResponse{};
  }

  static pdf::processor::PrepareParams WithDocumentKey() {
    pdf::processor::PrepareParams params;
    // No test document uses this byte for its key, so a file found under it must have been
    // prepared with these parameters.
    params.EncryptionHexKey = KeyHex('\x3f');
    return params;
  }
};

// New files, one given as content and one by its archive link, open with the request's link
// and password, whichever way the request key is protected.
TEST_F(AddFilesTest, NewFilesOpenWithTheRequestLinkAndPassword) {
  struct Case {
    const char* name;
    bool with_password;
    std::string custom;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{"argon", false, "Argon Passw0rd"}, {"b58", true, ""}, {"plain", false, ""}}) {
    SCOPED_TRACE(c.name);
    // One fixture serves all three rounds, so the ids must differ between them: the first round
    // gives "DocFirst1AA", the second "DocFirst2AA".
    const std::string tag = std::to_string(++n);
    const std::string first = ProcessedPdf(std::string("first ") + c.name, "DocFirst" + tag + "AA", KeyHex('\x31'));
    SignatureRequestOptions options;
    options.WithPassword = c.with_password;
    options.CustomPassword = c.custom;
    const RequestResponse request = CreateRequest(options, first);

    // A document archived earlier, given by its link.
    const std::string linked = ProcessedPdf(std::string("linked ") + c.name, "DocLinked" + tag + "A", KeyHex('\x32'));
    // This second request only serves to get the document into the archive; its link is not used.
    ASSERT_TRUE(service.Request(Context(), false, {ContentDocument(linked, "l.pdf")}, {}, {}));

    const std::string added = ProcessedPdf(std::string("added ") + c.name, "DocAdded" + tag + "AA", KeyHex('\x33'));
    AddFileParams as_content;
    as_content.Document = StreamOf(added);
    as_content.Filename = "added.pdf";
    as_content.PageNo = 3;
    as_content.Llx = 50;
    AddFileParams as_link;
    // The fragment carries the document's key, 32 bytes of 0x32 in URL-safe Base64. It has to be
    // the key the document was made with above, or the file could not be opened later.
    as_link.URL = ArchiveLink("DocLinked" + tag + "A") + "#" +
                  encoding::Base64Encode(encoding::Bytes(32, 0x32), encoding::kURLEncoding);
    as_link.Filename = "linked.pdf";

    fake.ClearJournal();
    auto status = service.AddFiles(Context(), false, request.Password, request.RequestURL, WithDocumentKey(),
                                   {as_content, as_link});
    ASSERT_TRUE(status) << status.error().Text();

    auto calls = fake.Requests(Base::Api, "POST", "/signature/request/*/envelopeitems");
    // Both files travel in one call, in the order given.
    ASSERT_EQ(calls.size(), 1u);
    const Json body = Json::parse(calls[0].body);
    ASSERT_EQ(body["new_envelope_items"].size(), 2u);
    const Json& item = body["new_envelope_items"][0];
    EXPECT_TRUE(item["collection_id"].is_null());
    EXPECT_EQ(item["document_id"], "");
    EXPECT_EQ(item["file_id"], "DocAdded" + tag + "AA");
    EXPECT_EQ(item["filename"], "added.pdf");
    // The position is a string that holds JSON, not a nested object, and lists only the fields
    // that were set. The linked file sets none and sends an empty string.
    EXPECT_EQ(item["signature_position"], R"({"pageNo":3,"llx":50})");
    EXPECT_EQ(body["new_envelope_items"][1]["file_id"], "DocLinked" + tag + "A");
    EXPECT_EQ(body["new_envelope_items"][1]["signature_position"], "");
    for (const Json& i : body["new_envelope_items"]) {
      auto scheme = SchemeOf(i["file_url"].get<std::string>());
      // The file's key is wrapped under the request key, and the password protects only that
      // request key. So no password scheme appears here, even in the rounds whose request has a
      // password.
      EXPECT_EQ(scheme.Type, "enc_doc_enc_key");
      EXPECT_EQ(scheme.PasswordEncryptionScheme, "");
    }

    // Compares whole documents: the original file comes first, then the added ones in the order of
    // the call.
    EXPECT_EQ(OpenedDocuments(request.RequestURL, request.Password), (std::vector<std::string>{first, added, linked}));
  }
}

// A new file without the system's metadata is prepared under the prepare parameters' key and
// opens with the request's link and custom password.
TEST_F(AddFilesTest, UnprocessedFileIsPreparedUnderThePrepareKey) {
  SignatureRequestOptions options;
  options.CustomPassword = "Argon Passw0rd";
  const std::string first = ProcessedPdf("first", "DocPrepFirst", KeyHex('\x3b'));
  const RequestResponse request = CreateRequest(options, first);
  AddFileParams raw;
  raw.Document = StreamOf(MinimalPdf("raw added"));
  raw.Filename = "raw.pdf";
  auto status = service.AddFiles(Context(), false, request.Password, request.RequestURL, WithDocumentKey(), {raw});
  ASSERT_TRUE(status) << status.error().Text();

  auto resolved = service.nvtaV2Client()->ResolveSignatureRequestURL(Context(), request.RequestURL, request.Password);
  ASSERT_TRUE(resolved) << resolved.error().Text();
  ASSERT_EQ(resolved->Files.size(), 2u);
  // Files[0] is the document the request began with, so index 1 is the added one; its key must be
  // the one from the prepare parameters.
  EXPECT_EQ(resolved->Files[1].EncryptionScheme.KeyInHex(Context()), KeyHex('\x3f'));
  const std::vector<std::string> opened = OpenedDocuments(request.RequestURL, request.Password);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], first);
  std::istringstream in(opened[1]);
  auto metadata = service.pdfProcessor()->GetMetadata(Context(), in);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  // Preparing changes the file, so it cannot be compared with the raw input; metadata with a salt
  // shows that it was processed.
  EXPECT_FALSE(metadata->Salt.empty());

  // With preparation refused, the same file is turned away before anything is archived.
  const std::size_t stored = archive.StoredCount();
  // The first call has already consumed the earlier stream, so the same parameters need a fresh
  // one.
  raw.Document = StreamOf(MinimalPdf("raw refused"));
  // The second argument, true here and false in the other calls, is what refuses the preparation.
  auto refused = service.AddFiles(Context(), true, request.Password, request.RequestURL, WithDocumentKey(), {raw});
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeAndMessage(refused.error()), "unprocessed_file: Please provide processed file");
  EXPECT_EQ(archive.StoredCount(), stored);
}

// Without the password a protected request key cannot be opened: refused before the link is
// resolved, before anything is archived.
TEST_F(AddFilesTest, MissingPasswordIsRefusedBeforeAnything) {
  SignatureRequestOptions options;
  options.CustomPassword = "Argon Passw0rd";
  const RequestResponse request = CreateRequest(options, ProcessedPdf("first", "DocNoPassAA", KeyHex('\x34')));
  // Taken after CreateRequest(), which archives a document itself.
  const std::size_t stored = archive.StoredCount();
  AddFileParams file;
  file.Document = StreamOf(ProcessedPdf("added", "DocNoPassAB", KeyHex('\x35')));
  fake.ClearJournal();
  auto status = service.AddFiles(Context(), false, "", request.RequestURL, WithDocumentKey(), {file});
  ASSERT_FALSE(status);
  EXPECT_EQ(CodeAndMessage(status.error()), "no_encryption_key_password_provided: No encryption key password provided");
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_EQ(archive.StoredCount(), stored);
}

// File links whose key cannot be wrapped, and files without link or content, are refused
// before anything is sent.
TEST_F(AddFilesTest, UnusableFilesAreRefusedBeforeAnything) {
  // Default options leave the request key unprotected, so the empty password below is fine and the
  // refusal is due to the file alone.
  const RequestResponse request = CreateRequest({}, ProcessedPdf("first", "DocUnusable", KeyHex('\x36')));
  const std::string key_b64 = encoding::Base64Encode(encoding::Bytes(32, 7), encoding::kURLEncoding);
  struct Case {
    std::string url;
    std::string want;
  };
  // In turn: a link without a fragment, a link whose key is marked as encrypted with a password,
  // and a file with neither link nor content.
  for (const Case& c : std::vector<Case>{
           {ArchiveLink("DocNoKeyAAA"), "digital_archive_url_missing: The document URL " + ArchiveLink("DocNoKeyAAA") +
                                            " carries no readable encryption key to wrap"},
           {ArchiveLink("DocProtAAAA") + "#" + key_b64 + "&xor-b58",
            "invalid_request_url: Cannot use a password protected document URL here: its key is encrypted with "
            "xor-b58"},
           {"", "plain: URL and document are missing for file \"f-1\""}}) {
    SCOPED_TRACE(c.want);
    // The usable file comes first, so a count of zero requests shows that the whole list is
    // checked before the first file is handled.
    AddFileParams good;
    good.Document = StreamOf(ProcessedPdf("good", "DocGoodAAAA", KeyHex('\x37')));
    AddFileParams bad;
    bad.ID = "f-1";
    bad.URL = c.url;
    fake.ClearJournal();
    auto status = service.AddFiles(Context(), false, "", request.RequestURL, WithDocumentKey(), {good, bad});
    ASSERT_FALSE(status);
    EXPECT_EQ(CodeAndMessage(status.error()), c.want);
    EXPECT_EQ(RequestCount(), 0u);
  }
}

// A request without files has no request key in its link: files are refused before any of
// them is archived.
TEST_F(AddFilesTest, ARequestWithoutFilesIsRefusedBeforeAnythingIsArchived) {
  // The answer names no files and the hand-made link below has no fragment, so there is nothing to
  // wrap a file key with.
  fake.On(Base::Api, "GET", "/signature/request/sr-empty", Answer::Json(200, R"({"id":"sr-empty"})"));
  AddFileParams file;
  file.Document = StreamOf(ProcessedPdf("added", "DocNoFilesA", KeyHex('\x3c')));
  const std::size_t stored = archive.StoredCount();
  auto status = service.AddFiles(Context(), false, "", "https://app.example/sign?signatureRequestID=sr-empty",
                                 WithDocumentKey(), {file});
  ASSERT_FALSE(status);
  EXPECT_EQ(CodeAndMessage(status.error()),
            "failed_to_parse_signature_request_URL: The signature request has no files, so its link carries no "
            "request key to add files under");
  EXPECT_EQ(archive.StoredCount(), stored);
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/signature/request/*/envelopeitems").empty());
}

TEST_F(AddFilesTest, ContentNeedsTheDocumentKeyOfThePrepareParameters) {
  const RequestResponse request = CreateRequest({}, ProcessedPdf("first", "DocKeyNeeded", KeyHex('\x38')));
  AddFileParams file;
  file.Document = StreamOf(ProcessedPdf("added", "DocKeyNeedB", KeyHex('\x39')));
  const std::size_t stored = archive.StoredCount();
  // The document has a key of its own, yet the empty prepare parameters are enough to refuse it.
  auto status = service.AddFiles(Context(), false, "", request.RequestURL, {}, {file});
  ASSERT_FALSE(status);
  EXPECT_EQ(CodeAndMessage(status.error()),
            "digital_archive_url_missing: An encryption key is required to add a document to a signature request");
  EXPECT_EQ(archive.StoredCount(), stored);
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/signature/request/*/envelopeitems").empty());
}

TEST_F(AddFilesTest, ServiceRefusalGoesThroughTheApiErrorMapping) {
  const RequestResponse request = CreateRequest({}, ProcessedPdf("first", "DocRefusedA", KeyHex('\x3a')));
  // Set once the request exists, so that only the adding is refused.
  fake.On(Base::Api, "POST", "/signature/request/*/envelopeitems", Answer::Json(403, R"({"message":"no"})"));
  AddFileParams file;
  // Given by link with its key, the file needs no document key from the prepare parameters, so the
  // call gets as far as the service.
  file.URL =
      ArchiveLink("DocRefusedA") + "#" + encoding::Base64Encode(encoding::Bytes(32, 0x3a), encoding::kURLEncoding);
  auto status = service.AddFiles(Context(), false, "", request.RequestURL, {}, {file});
  ASSERT_FALSE(status);
  // The service's own text "no" does not reach the caller; the 403 is turned into a fixed code and
  // message.
  EXPECT_EQ(CodeAndMessage(status.error()), "forbidden: You aren't authorized to perform this operation.");
}

}  // namespace
}  // namespace norvanta::operations::requests_test
