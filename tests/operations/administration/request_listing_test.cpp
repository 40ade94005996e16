// Listing a document's signature requests under the right file identifier, and the document's
// status across its requests with the comments of their signers.
#include <fstream>
#include <iterator>
#include <map>

#include "admin_test_support.hpp"
#include "operations/administration/representation_mapping.hpp"
#include "platform/json/encode.hpp"

namespace norvanta::operations::admin_test {
namespace {

// Drives ListRequests and FileStatus against a fake service whose routes are scripted per test,
// then compares the result with the requests that were sent. The fixture's processor supplies the
// metadata or the failure of reading a document; a test sets these before the call, and they last
// until changed, so the table tests set them again in each round. The identifier taken from the
// metadata, the hash or the link becomes part of the request path, which is what the scripted
// routes match on. The comment window is tested apart from all this, by calling
// commentsForEnvelope with values built in memory.
const std::string kOneRequest = R"([{"id":"sr-1","signer":{"uid":"u","email":"ann@example.com"}}])";

// Answers each listed path with its status (200 answers carry one request); others 404.
void ScriptListings(fake::FakeService& fake, const std::map<std::string, int>& statuses) {
  // Routes of the previous case have to go first: a 200 left over for FILE1 would hide that the
  // next case expects it to be unknown.
  fake.ClearRoutes();
  for (const auto& [file_id, status] : statuses) {
    fake.On(Base::Api, "GET", "/signature/" + file_id + "/request",
            status == 200 ? Answer::Json(200, kOneRequest) : Answer::Json(status, R"({"message":"x"})"));
  }
}

// The order under test is identifier first, then hash. The hash is tried only after a 404 for the
// identifier; a 500 ends the search at once, even with a hash that would have answered 200.
TEST_F(AdminTest, ListRequestsChoosesTheFileIdentifier) {
  FileReference by_link;
  // The path names the file as LinkId. The fragment after "#" carries the key and must not show up
  // in the request path.
  by_link.URL = "https://da.example/d/LinkId#key=c2VjcmV0";
  struct Case {
    const char* name;
    std::string file_uid;
    bool with_hash;
    FileReference file;
    std::map<std::string, int> statuses;
    std::vector<std::string> sent;
    std::string want;  // the file id used, or the error's code and message
  };
  const std::string by_hash = "GET /signature/" + kDocumentHash + "/request";
  // In the second case FILE1 answers 404 and the hash 200, so two requests are sent and the result
  // carries the hash as its FileID. With neither identifier nor hash the listing is still
  // requested, with an empty identifier, hence the two slashes in a row. The link case leaves the
  // hash in the metadata, yet only LinkId is asked for. An empty reference fails before any
  // request.
  const Case cases[] = {
      {"identifier known", "FILE1", true, Document(), {{"FILE1", 200}}, {"GET /signature/FILE1/request"}, "FILE1"},
      {"identifier unknown, hash known",
       "FILE1",
       true,
       Document(),
       {{"FILE1", 404}, {kDocumentHash, 200}},
       {"GET /signature/FILE1/request", by_hash},
       kDocumentHash},
      {"both unknown",
       "FILE1",
       true,
       Document(),
       {},
       {"GET /signature/FILE1/request", by_hash},
       "file_not_found: Given file doesn't exists"},
      {"identifier refused otherwise: no second try",
       "FILE1",
       true,
       Document(),
       {{"FILE1", 500}, {kDocumentHash, 200}},
       {"GET /signature/FILE1/request"},
       "unknown_error: Unfortunately something went wrong."},
      {"no identifier: the hash alone", "", true, Document(), {{kDocumentHash, 200}}, {by_hash}, kDocumentHash},
      {"no identifier, hash unknown", "", true, Document(), {}, {by_hash}, "file_not_found: Given file doesn't exists"},
      {"neither identifier nor hash", "", false, Document(), {{"", 200}}, {"GET /signature//request"}, ""},
      {"identifier unknown and no hash: no second try",
       "FILE1",
       false,
       Document(),
       {},
       {"GET /signature/FILE1/request"},
       "file_not_found: Given file doesn't exists"},
      {"link only", "", true, by_link, {{"LinkId", 200}}, {"GET /signature/LinkId/request"}, "LinkId"},
      {"empty reference", "", true, FileReference{}, {}, {}, "unable_to_process_input_file: Missing file content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processor->metadata.FileUID = c.file_uid;
    // Takes away the second identifier, so that a 404 for the first has nothing to fall back on.
    if (!c.with_hash) processor->metadata.Hashes.clear();
    ScriptListings(fake, c.statuses);
    // Sent is compared as a whole list below, so requests of earlier cases must be gone before the
    // call.
    fake.ClearJournal();
    auto listed = service.ListRequests(Context(), c.file);
    EXPECT_EQ(Sent(), c.sent);
    // The same column holds the file identifier on success and the error text on failure, so a
    // case that ends the wrong way fails on the comparison instead of passing unnoticed.
    if (listed) {
      EXPECT_EQ(listed->FileID, c.want);
      ASSERT_EQ(listed->Requests.size(), 1u);
      EXPECT_EQ(listed->Requests[0].Signer.Email, "ann@example.com");
    } else {
      EXPECT_EQ(CodeAndMessage(listed.error()), c.want);
    }
    // Puts back the hash that a case without one has cleared. The processor is shared by all
    // rounds, and the link and empty-reference cases that follow are meant to run with a hash
    // present. FileUID needs no such step, as each round assigns it.
    processor->metadata.Hashes = {{"whole_document", "Keccak256", kDocumentHash}};
  }
}

TEST_F(AdminTest, ListRequestsReportsAnUnreadableDocument) {
  // The processor's own text is expected at the end of the error message, so the user learns why
  // reading failed.
  processor->failure = "bad xref";
  auto listed = service.ListRequests(Context(), Document());
  ASSERT_FALSE(listed);
  EXPECT_EQ(CodeAndMessage(listed.error()), "unable_to_process_input_file: Unable to read input file: bad xref");
  // Reading comes before the service is asked, so a document that can't be read causes no request
  // at all.
  EXPECT_TRUE(fake.Journal().empty());
}

// A small PDF of one empty page, with a correct cross-reference table.
std::string OnePagePdf() {
  // Position gives the object number: index 0 is object 1, the catalog, which refers to the page
  // tree as "2 0 R", which in turn refers to the page as "3 0 R". Reordering the entries would
  // break these references.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  };
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset has to be taken before the object is appended, because the table must point at
    // the first byte of "1 0 obj". The header is 9 bytes long, so object 1 starts at 9; with its
    // 49 bytes, object 2 starts at 58.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The count is one more than the number of objects, since entry 0 is the head of the free list:
  // three objects give "0 4".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // A cross-reference entry is exactly 20 bytes, with the offset padded to ten digits: 9 becomes
    // "0000000009". The space before the line break belongs to that length.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  // Size counts entry 0 as well, so it is 4 here, and startxref gives the offset of the word
  // "xref" that was noted before the table was written.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Uses the real processor in place of the fixture's, so the identifier and the hash come out of an
// actual PDF. It shows that the hash computed over the processed bytes is the one the listing
// falls back to.
TEST_F(AdminTest, AProcessedDocumentUnknownUnderItsIdentifierIsListedUnderItsHash) {
  auto real = std::make_shared<pdf::processor::defaultProcessor>();
  std::istringstream plain(OnePagePdf());
  auto processed = real->AddMetadata(Context(), plain, "https://da.example/d/Proc3ssedId",
                                     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  ASSERT_TRUE(processed) << processed.error().Text();
  // Reading drains the stream, so the bytes are kept in a string, and hashing and listing each get
  // a fresh stream that starts at the beginning.
  const std::string bytes(std::istreambuf_iterator<char>(**processed), {});
  std::istringstream for_hash(bytes);
  auto hashes = real->Hash(Context(), for_hash);
  ASSERT_TRUE(hashes) << hashes.error().Text();
  const std::string hash = pdf::model::GetHash(*hashes, "Keccak256", "whole_document");
  // A 32-byte Keccak256 hash takes 64 hex digits, and the prefix adds two characters. The check
  // also stops the test if no hash of that name was found, before an empty one gets into a route.
  ASSERT_EQ(hash.size(), 66u);

  // The identifier must answer 404 here, because any other refusal would end the search before the
  // hash is tried.
  ScriptListings(fake, {{"Proc3ssedId", 404}, {hash, 200}});
  FileReference file;
  file.Document = std::make_shared<std::istringstream>(bytes);
  auto listed = MakeService(real).ListRequests(Context(), file);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->FileID, hash);
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET /signature/Proc3ssedId/request", "GET /signature/" + hash + "/request"}));
}

// Two requests of one signing process on the document FILE1: Ann's item of FILE1 was signed at
// 12:00; Bob's request holds another document only, so its item is empty and his comments count
// from the request's creation.
const std::string kStatusListing = R"([
  {"id":"sr-1","signing_process_id":"sp-1","cancelled":false,"created_at":"2024-03-01T09:00:00Z",
   "signer":{"uid":"u-ann","email":"ann@example.com"},"requester":{"uid":"u-req"},
   "used_identification_at":"2024-03-01T10:00:00.5Z","identification_method":"video",
   "envelope_items":[
     {"file_id":"OTHER","status":"pending","created_at":"2024-03-01T09:00:00Z"},
     {"file_id":"FILE1","legal_weight":"qes","jurisdiction":"zertes","status":"signed",
      "link":"https://da.example/d/FILE1#key=secret","created_at":"2024-03-01T10:00:00Z",
      "updated_at":"2024-03-01T12:00:00Z","signed_at":"2024-03-01T12:00:00Z",
      "signature_positions":[{"position":"{}","legal_weight":"qes","jurisdiction":"zertes","status":"signed"}]}]},
  {"id":"sr-2","signing_process_id":"sp-1","cancelled":true,"created_at":"2024-03-02T09:00:00+01:00",
   "signer":{"uid":"u-bob","email":"bob@example.com"},
   "envelope_items":[{"file_id":"OTHER","status":"pending"}]}
])";

// Ann's item of FILE1 runs from 10:00 to 12:00, both included. That admits c1 and, on the bound,
// c2, while c3 is one second late and c8 half an hour early; c4 belongs to another document and c5
// to another author. Bob's request was created at 09:00+01:00, which is 08:00 UTC, so c6 at 08:30
// counts and c7 at 07:00 does not. The "<", ">" and "&" in c6 exercise the escaping of the JSON
// output.
const std::string kStatusComments = R"([
  {"id":"c1","file_id":"FILE1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"in the window","created_at":"2024-03-01T11:00:00Z"},
  {"id":"c2","file_id":"FILE1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"at signing","created_at":"2024-03-01T12:00:00Z"},
  {"id":"c3","file_id":"FILE1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"after signing","created_at":"2024-03-01T12:00:01Z"},
  {"id":"c4","file_id":"OTHER","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"other document","created_at":"2024-03-01T11:30:00Z"},
  {"id":"c5","file_id":"FILE1","author_uid":"u-req","author_email":"req@example.com","author_name":"Req","content":"by the requester","created_at":"2024-03-01T11:15:00Z"},
  {"id":"c6","file_id":"FILE1","author_uid":"u-bob","author_email":"bob@example.com","author_name":"Bob","content":"bob <late> & fine","created_at":"2024-03-02T08:30:00Z"},
  {"id":"c7","file_id":"FILE1","author_uid":"u-bob","author_email":"bob@example.com","author_name":"Bob","content":"before his request","created_at":"2024-03-02T07:00:00Z"},
  {"id":"c8","file_id":"FILE1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"before the item","created_at":"2024-03-01T09:30:00Z"}
])";

// A missing file is reported by name but does not stop the test, as a fatal assertion can't be
// used in a function that returns a value; the caller then compares against an empty string and
// fails too. Binary mode keeps line ends as they are stored.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(NORVANTA_TEST_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(AdminTest, FileStatusOfADocumentWithTwoRequests) {
  fake.On(Base::Api, "GET", "/signature/FILE1/request", Answer::Json(200, kStatusListing));
  fake.On(Base::Api, "GET", "/signing-processes/sp-1/comment", Answer::Json(200, kStatusComments));
  auto status = service.FileStatus(Context(), Document());
  ASSERT_TRUE(status) << status.error().Text();
  auto text = json::Encode(ToJson(*status), {.indent = 2});
  ASSERT_TRUE(text);
  // The fixture ends with a line break that the encoder does not write, so one is added before
  // comparing.
  EXPECT_EQ(*text + "\n", ReadFixture("operations/file_status_two_requests.json"));
  // One signing process: its comments are fetched once.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request", "GET /signing-processes/sp-1/comment"}));
}

// A 404 for the comments of a signing process is logged and passed over, while a 500 makes the
// whole status fail. The listing puts sp-hidden before and after sp-broken, so the test also
// covers a process that comes up twice.
TEST_F(AdminTest, FileStatusSkipsHiddenCommentsAndFailsOnOtherCommentFailures) {
  const std::string listing = R"([
    {"id":"a","signing_process_id":"sp-hidden","signer":{"uid":"u"},"envelope_items":[]},
    {"id":"b","signing_process_id":"sp-broken","signer":{"uid":"u"},"envelope_items":[]},
    {"id":"c","signing_process_id":"sp-hidden","signer":{"uid":"u"},"envelope_items":[]}])";
  fake.On(Base::Api, "GET", "/signature/FILE1/request", Answer::Json(200, listing));
  fake.On(Base::Api, "GET", "/signing-processes/sp-hidden/comment", Answer::Json(404, R"({"message":"no"})"));
  fake.On(Base::Api, "GET", "/signing-processes/sp-broken/comment", Answer::Json(500, R"({"message":"down"})"));
  test_support::LogCapture logs;
  auto failed = service.FileStatus(Context(), Document());
  ASSERT_FALSE(failed);
  EXPECT_EQ(errors::GetErrorCode(failed.error()), "unknown_error");
  EXPECT_NE(logs.Text().find("no access to comments for signing process, skipping"), std::string::npos);

  // Replaces the failing route, so the same listing can now be read to its end.
  fake.On(Base::Api, "GET", "/signing-processes/sp-broken/comment", Answer::Json(200, "[]"));
  fake.ClearJournal();
  auto shown = service.FileStatus(Context(), Document());
  ASSERT_TRUE(shown) << shown.error().Text();
  // The requests of sp-hidden stay in the result; only their comments are left out.
  ASSERT_EQ(shown->SignatureRequests.size(), 3u);
  // Requests a and c share sp-hidden, yet it is asked only once: a 404 is remembered like an
  // answer with comments.
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET /signature/FILE1/request", "GET /signing-processes/sp-hidden/comment",
                                      "GET /signing-processes/sp-broken/comment"}));
}

TEST_F(AdminTest, FileStatusFailures) {
  struct Case {
    const char* name;
    FileReference file;
    std::string processor_failure;
    int listing_status;
    std::string want;
  };
  // Unlike ListRequests, FileStatus needs the document itself. A link alone is refused even though
  // it names FILE1, which the scripted listing would answer.
  FileReference link_only;
  link_only.URL = "https://da.example/d/FILE1";
  // The first two cases script a listing that would succeed, so the error can only come from the
  // document.
  const Case cases[] = {
      {"no document", link_only, "", 200, "unable_to_process_input_file: Missing file content"},
      {"unreadable document", Document(), "broken", 200, "unable_to_process_input_file: Unable to read "},
      {"unknown document", Document(), "", 404, "file_not_found: Given file doesn't exists"},
      {"refused", Document(), "", 403, "forbidden: You aren't authorized to perform this operation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in each round, so the "broken" of one case is emptied again before the next.
    processor->failure = c.processor_failure;
    fake.On(Base::Api, "GET", "/signature/FILE1/request",
            c.listing_status == 200 ? Answer::Json(200, "[]") : Answer::Json(c.listing_status, R"({"message":"no"})"));
    auto status = service.FileStatus(Context(), c.file);
    ASSERT_FALSE(status);
    EXPECT_EQ(CodeAndMessage(status.error()), c.want);
  }
}

TEST_F(AdminTest, FileStatusWithoutRequestsWritesAnEmptyList) {
  fake.On(Base::Api, "GET", "/signature/FILE1/request", Answer::Json(200, "[]"));
  auto status = service.FileStatus(Context(), Document());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(json::Encode(ToJson(*status)).value(),
            R"({"file_id":"FILE1","file_url":"https://da.example/d/FILE1#key=k\u0026v=1","signature_requests":[]})");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request"}));
}

json::Time At(std::string_view text) { return json::Time::Parse(text).value(); }

// The window opens at the item's creation, or at the request's if the item has no such time. The
// status decides which time closes it, if one does, and only comments written by the signer count.
TEST(CommentWindow, EndsByItemStatusAndIncludesBothBounds) {
  api::SignatureRequestResponse request;
  request.Signer.UUID = "signer";
  request.CreatedAt = At("2024-01-01T08:00:00Z");
  // The times lie on, just before and just after the bounds, so an exclusive comparison would lose
  // at-item or at-noon. The requester's comment is inside each window below and must still be
  // absent. The next-day one is 07:00 UTC on 2 January, given with an offset to show that instants
  // are compared, not texts.
  const std::vector<CommentRepresentation> comments = {
      {"before-request", "signer", "", "", "", At("2024-01-01T07:59:59Z")},
      {"at-request", "signer", "", "", "", At("2024-01-01T08:00:00Z")},
      {"at-item", "signer", "", "", "", At("2024-01-01T10:00:00Z")},
      {"requester", "requester", "", "", "", At("2024-01-01T11:00:00Z")},
      {"at-noon", "signer", "", "", "", At("2024-01-01T12:00:00Z")},
      {"after-noon", "signer", "", "", "", At("2024-01-01T12:00:01Z")},
      {"next-day", "signer", "", "", "", At("2024-01-02T09:00:00+02:00")},
  };
  const auto item = [](std::string status, std::string created, std::string updated, std::string cancelled,
                       std::string signed_at, std::string approved) {
    api::EnvelopeItem out;
    out.Status = std::move(status);
    // Pairs each text with the address of the field it fills. An empty text leaves the field
    // unset, which is how a case says that the service sent no such time.
    for (auto [text, field] : {std::pair{created, &out.CreatedAt}, std::pair{updated, &out.UpdatedAt},
                               std::pair{cancelled, &out.CancelledAt}, std::pair{signed_at, &out.SignedAt},
                               std::pair{approved, &out.ApprovedAt}}) {
      if (!text.empty()) *field = At(text);
    }
    return out;
  };
  const std::string noon = "2024-01-01T12:00:00Z";
  const std::string ten = "2024-01-01T10:00:00Z";
  struct Case {
    const char* name;
    api::EnvelopeItem item;
    std::vector<std::string> want;
  };
  // In the cancelled case the signing time is two days after noon: if it closed the window,
  // after-noon and next-day would appear too. Declined and declined_confirmed carry the same
  // update time at noon, but only the confirmed status lets it end the window; without an update
  // time that status leaves it open as well.
  const Case cases[] = {
      {"signed at noon", item("signed", ten, "", "", noon, ""), {"at-item", "at-noon"}},
      {"cancelled wins over signed",
       item("cancelled", ten, "", noon, "2024-01-03T00:00:00Z", ""),
       {"at-item", "at-noon"}},
      {"approved", item("approved", ten, "", "", "", noon), {"at-item", "at-noon"}},
      {"declined: no end", item("declined", ten, noon, "", "", ""), {"at-item", "at-noon", "after-noon", "next-day"}},
      {"declined and confirmed: ends at the update",
       item("declined_confirmed", ten, noon, "", "", ""),
       {"at-item", "at-noon"}},
      {"confirmed without update: no end",
       item("declined_confirmed", ten, "", "", "", ""),
       {"at-item", "at-noon", "after-noon", "next-day"}},
      {"pending without times: from the request's creation",
       item("pending", "", "", "", "", ""),
       {"at-request", "at-item", "at-noon", "after-noon", "next-day"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& comment : admin::commentsForEnvelope(comments, request, c.item)) got.push_back(comment.ID);
    EXPECT_EQ(got, c.want);
  }
  api::SignatureRequestResponse undated;
  undated.Signer.UUID = "signer";
  // With no creation time on either item or request there is no lower bound, so of the seven
  // comments all but the requester's remain, which is six.
  EXPECT_EQ(admin::commentsForEnvelope(comments, undated, item("pending", "", "", "", "", "")).size(), 6u);
}

}  // namespace
}  // namespace norvanta::operations::admin_test
