// Cancelling, confirming declines of and editing one signer's request, cancelling all requests
// of a document and dropping the owner's access, against the fake service.
#include <functional>

#include "admin_test_support.hpp"

namespace norvanta::operations::admin_test {
namespace {

// Two requests of the same signer (stored in small letters) and one of another signer.
const std::string kListing = R"([
  {"id":"sr-other","signer":{"uid":"uid-other","email":"other@example.com"},"envelope_items":[]},
  {"id":"sr-1","signer":{"uid":"uid-ann","email":"ann@example.com"},"envelope_items":[
    {"file_id":"f1","status":"declined"},{"file_id":"f2","status":"signed"},
    {"file_id":"f3","status":"declined"},{"file_id":"f4","status":"declined_confirmed"}]},
  {"id":"sr-2","signer":{"uid":"uid-ann-2","email":"ann@example.com"},"envelope_items":[
    {"file_id":"f9","status":"declined"}]}
])";

// Answers the listing and each of the three changing requests with success. An unwanted change
// would therefore not fail by itself, which is why the tests compare the journal.
class SignerTest : public AdminTest {
 protected:
  void SetUp() override {
    fake.On(Base::Api, "GET", "/signature/*/request", Answer::Json(200, kListing));
    fake.On(Base::Api, "DELETE", "/signature/*/*", Answer::Status(204));
    fake.On(Base::Api, "POST", "/signature/request", Answer::Status(204));
    fake.On(Base::Api, "POST", "/signature/request/*/decline/confirm", Answer::Status(204));
  }
};

using SignerOperation = std::function<Status(const Service&, FileReference, std::string_view email)>;

// Lets the three operations on one signer share the same tests. The service is passed in as an
// argument because the table is built outside any fixture.
struct SignerCase {
  const char* name;
  SignerOperation run;
  std::string change;  // the one changing request expected after the listing
};

const SignerCase kSignerCases[] = {
    {"cancel",
     [](const Service& s, FileReference f, std::string_view e) { return s.CancelRequest(Context(), f, e, "no more"); },
     R"(DELETE /signature/FILE1/uid-ann {"note":"no more"})"},
    {"confirm decline",
     [](const Service& s, FileReference f, std::string_view e) { return s.ConfirmDecline(Context(), f, e); },
     R"(POST /signature/request/sr-1/decline/confirm {"file_ids":["f1","f3"]})"},
    {"edit",
     [](const Service& s, FileReference f, std::string_view e) {
       // The first name and the phone number are filled in on purpose: the expected body holds
       // just id, name and email, so the comparison shows that they are not sent.
       api::IdentityData identity;
       identity.Name = "Ann New";
       identity.Email = "ann.new@example.com";
       identity.FirstName = "Ann";
       identity.MobilePhone = "+41 79 000 00 00";
       return s.EditRequest(Context(), f, e, identity);
     },
     R"(POST /signature/request {"id":"sr-1","name":"Ann New","email":"ann.new@example.com"})"},
};

TEST_F(SignerTest, TheFirstRequestOfTheSignerFoundByEmailInAnyCaseIsChanged) {
  for (const SignerCase& c : kSignerCases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Status done = c.run(service, Document(), "ANN@Example.COM");
    ASSERT_TRUE(done) << done.error().Text();
    // Compares the whole sequence, so a second change for sr-2, which has the same email, would
    // fail the test.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request", c.change}));
  }
}

// An unknown email is discovered after the listing, which is thus the one request sent, and the
// message repeats the email as typed. An empty email is refused before the listing.
TEST_F(SignerTest, AnUnknownOrMissingSignerChangesNothing) {
  for (const SignerCase& c : kSignerCases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Status unknown = c.run(service, Document(), "Nobody@Example.com");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(CodeAndMessage(unknown.error()), "signer_not_found: There is no signer with email Nobody@Example.com");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request"}));

    // Without clearing again, the listing of the unknown signer would still be in the journal and
    // hide whether the empty email sent anything.
    fake.ClearJournal();
    Status missing = c.run(service, Document(), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(CodeAndMessage(missing.error()), "missing_parameter: Email field is required");
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(SignerTest, AListingFailureIsReturnedAndNothingChanged) {
  // Registered over the route from SetUp for the same method and path, so the listing now fails.
  fake.On(Base::Api, "GET", "/signature/*/request", Answer::Json(401, R"({"message":"expired"})"));
  for (const SignerCase& c : kSignerCases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Status done = c.run(service, Document(), "ann@example.com");
    ASSERT_FALSE(done);
    EXPECT_EQ(errors::GetErrorCode(done.error()), "unauthorized");
    // The one request is the listing. Its failure must come back as unauthorized and not be
    // mistaken for a signer who was not found.
    EXPECT_EQ(fake.Journal().size(), 1u);
  }
}

// The status is compared exactly, unlike the email: "Declined" with a capital does not count, nor
// does declined_confirmed. With no item left to confirm, the operation stops after the listing.
TEST_F(SignerTest, ConfirmDeclineWithoutADeclinedItemIsForbiddenAndSendsNothing) {
  fake.On(Base::Api, "GET", "/signature/*/request",
          Answer::Json(200, R"([{"id":"sr-1","signer":{"uid":"u","email":"ann@example.com"},"envelope_items":[
            {"file_id":"f1","status":"signed"},{"file_id":"f2","status":"declined_confirmed"},
            {"file_id":"f3","status":"Declined"}]}])"));
  Status done = service.ConfirmDecline(Context(), Document(), "ann@example.com");
  ASSERT_FALSE(done);
  EXPECT_EQ(CodeAndMessage(done.error()),
            "forbidden: The signature request for signer ann@example.com is not declined");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request"}));
}

TEST_F(SignerTest, EmptyIdentifiersFromTheListingAreRefusedBeforeAnyChange) {
  // A document with neither file identifier nor hash is listed under an empty identifier.
  processor->metadata.FileUID.clear();
  processor->metadata.Hashes.clear();
  // The listing still goes out, with an empty path segment, and finds the signer. The refusal
  // comes at the next step, where the cancel request would need the file identifier.
  Status no_file = service.CancelRequest(Context(), Document(), "ann@example.com", "");
  ASSERT_FALSE(no_file);
  EXPECT_EQ(CodeAndMessage(no_file.error()), "unable_to_process_input_file: Missing file content");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature//request"}));

  // With the file identifier restored, the empty values now come from the listing: cancelling
  // lacks the signer's uid, the other two lack the request's id. The item is declined so that
  // confirming gets past its check for declined items and reaches the empty id.
  processor->metadata.FileUID = "FILE1";
  fake.On(Base::Api, "GET", "/signature/*/request",
          Answer::Json(200, R"([{"id":"","signer":{"uid":"","email":"ann@example.com"},"envelope_items":[
            {"file_id":"f1","status":"declined"}]}])"));
  struct Case {
    const char* name;
    // Run later in the loop, after the journal has been cleared; the captures by reference stay
    // valid because the test's scope is still open.
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"cancel", [&] { return service.CancelRequest(Context(), Document(), "ann@example.com", ""); }},
      {"confirm decline", [&] { return service.ConfirmDecline(Context(), Document(), "ann@example.com"); }},
      {"edit", [&] { return service.EditRequest(Context(), Document(), "ann@example.com", {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Status done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(errors::GetErrorCode(done.error()), "unable_to_process_input_file");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/FILE1/request"}));
  }
}

// Shows where the identifier comes from. A link gives its last path segment, so /d/abc with its
// fragment dropped becomes abc. An explicit ID goes before the link, so by_id addresses id-7. A
// document given by content uses the FileUID from its metadata.
TEST_F(AdminTest, CancelAllAndDeleteAddressTheFileIdentifier) {
  fake.On(Base::Api, "DELETE", "/file/*", Answer::Status(204));
  FileReference by_link;
  by_link.URL = "https://da.example/d/abc#key=c2VjcmV0&type=doc_enc_key&v=1";
  FileReference by_id;
  by_id.ID = "id-7";
  by_id.URL = "https://da.example/d/abc";

  ASSERT_TRUE(service.CancelAllRequests(Context(), by_link, "closing"));
  // An empty note is still sent, as {"note":""}, whereas deleting access sends no body at all.
  ASSERT_TRUE(service.CancelAllRequests(Context(), Document(), ""));
  ASSERT_TRUE(service.Delete(Context(), by_id));
  ASSERT_TRUE(service.Delete(Context(), Document()));
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(DELETE /file/abc/signature/request {"note":"closing"})",
                                              R"(DELETE /file/FILE1/signature/request {"note":""})",
                                              "DELETE /file/id-7/access", "DELETE /file/FILE1/access"}));
}

TEST_F(AdminTest, CancelAllAndDeleteRefuseAMissingFileIdentifierBeforeAnyCall) {
  // The hashes stay in the metadata, and yet the operations are refused: a hash does not stand in
  // for the file identifier here.
  processor->metadata.FileUID.clear();
  FileReference nothing;
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string want;
  };
  const Case cases[] = {
      {"cancel all, document without identifier", [&] { return service.CancelAllRequests(Context(), Document(), ""); },
       "unable_to_process_input_file: Missing file content"},
      {"cancel all, empty reference", [&] { return service.CancelAllRequests(Context(), nothing, ""); },
       "unable_to_process_input_file: Missing file content"},
      {"delete, document without identifier", [&] { return service.Delete(Context(), Document()); },
       "unable_to_process_input_file: Missing file content"},
      {"delete, empty reference", [&] { return service.Delete(Context(), nothing); },
       "unable_to_process_input_file: Missing file content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(CodeAndMessage(done.error()), c.want);
  }
  // The journal is not cleared inside the loop, so this single check covers all four cases.
  EXPECT_TRUE(fake.Journal().empty());

  // Reading the metadata now fails, which is reported ahead of the identifier that is still empty.
  // The two operations share the error code but word the message differently, and deleting is also
  // checked to keep the processor's own text as its cause.
  processor->failure = "not a PDF";
  Status cancel = service.CancelAllRequests(Context(), Document(), "");
  ASSERT_FALSE(cancel);
  EXPECT_EQ(CodeAndMessage(cancel.error()), "unable_to_process_input_file: Unable to read input file");
  Status del = service.Delete(Context(), Document());
  ASSERT_FALSE(del);
  EXPECT_EQ(CodeAndMessage(del.error()), "unable_to_process_input_file: Unable to read metadata");
  EXPECT_EQ(errors::GetError(del.error())->Cause.Text(), "not a PDF");
  EXPECT_TRUE(fake.Journal().empty());
}

// A 404 means different things to the two operations: cancelling reports file_not_found with its
// own message, while deleting falls back to unknown_error. The other statuses map alike for both.
TEST_F(AdminTest, ServiceFailuresOfCancelAllAndDelete) {
  struct Case {
    int status;
    std::string cancel_all;
    std::string del;
  };
  const Case cases[] = {
      {404, "file_not_found: Unable to find given file", "unknown_error"},
      {401, "unauthorized", "unauthorized"},
      {403, "forbidden", "forbidden"},
      {500, "unknown_error", "unknown_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The pattern covers the targets of both operations, /file/FILE1/signature/request and
    // /file/FILE1/access, so one route per case is enough.
    fake.On(Base::Api, "DELETE", "/file/*", Answer::Json(c.status, R"({"message":"no"})"));
    Status cancel = service.CancelAllRequests(Context(), Document(), "");
    ASSERT_FALSE(cancel);
    // An expectation with a colon is compared as code and message, one without as the code alone.
    // For 404 the full "file_not_found: Unable to find given file" must match, for 401 just
    // "unauthorized".
    const std::string got = c.cancel_all.find(':') == std::string::npos ? errors::GetErrorCode(cancel.error())
                                                                        : CodeAndMessage(cancel.error());
    EXPECT_EQ(got, c.cancel_all);
    Status del = service.Delete(Context(), Document());
    ASSERT_FALSE(del);
    EXPECT_EQ(errors::GetErrorCode(del.error()), c.del);
    // The HTTP status stays readable in the cause, even where the code has become unknown_error,
    // as with 404.
    EXPECT_EQ(errors::GetStatusCodeFromError(errors::GetError(del.error())->Cause), c.status);
  }
}

}  // namespace
}  // namespace norvanta::operations::admin_test
