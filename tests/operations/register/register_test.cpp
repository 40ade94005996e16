// Registering documents: the registration request and its body, its polling, its failures,
// and a call on several documents.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "operations/register/register_steps.hpp"
#include "pdf/processor/processor.hpp"
#include "register_fixture.hpp"

namespace norvanta::operations::register_test {
namespace {

// Adds an account without PAdES signing and the usual options for registering an already prepared
// PDF.
class RegisterTest : public RegisterFixture {
 protected:
  void SetUp() override {
    // Overriding replaces the base's SetUp, so it has to be called here; without it config and
    // params would name no fake address.
    RegisterFixture::SetUp();
    ServeUser(false);
  }

  RegisterParams Params() const {
    RegisterParams p;
    // The name ends up in the request body, while note, legal weight and jurisdiction go into the
    // query.
    p.Metadata = {"contract.pdf", "a note", "SES", "eIDAS"};
    p.PrepareParams.Scope = "certify";
    p.PrepareParams.DigitalArchive = true;
    p.Retrospective = true;
    // Documents must already be processed: with this set, an unprocessed one is refused instead of
    // being prepared first.
    p.NoPrepare = true;
    return p;
  }

  // Wraps the bytes in a new stream, with neither id nor link, so the content is all the operation
  // has to go by.
  static FileReference Reference(const std::string& pdf) {
    FileReference f;
    f.Document = std::make_shared<std::istringstream>(pdf);
    return f;
  }

  // The whole-document hashes of the bytes, read by the processor on its own.
  pdf::model::Hashes HashesOf(const Service& s, const std::string& pdf) {
    // A separate stream leaves the read position of the registered document alone.
    std::istringstream in(pdf);
    auto hashes = s.pdfProcessor()->Hash(Context(), in);
    EXPECT_TRUE(hashes) << hashes.error().Text();
    return hashes ? *hashes : pdf::model::Hashes{};
  }
};

TEST_F(RegisterTest, APreparedPdfIsRegisteredWithOneRequestAndReturnedUnchanged) {
  // The request id in the answer is what makes Register ask for the status afterwards; an answer
  // without one ends the registration at once.
  service.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-7"})"));
  // The answers are given in order, pending and then success, so exactly two status requests are
  // expected below.
  service.On(Base::Api, "GET", "/file/register/status",
             {Answer::Json(200, R"({"status":"pending"})"), Answer::Json(200, R"({"status":"success"})")});
  const std::string pdf = ProcessedPdf("Contract", "https://da.example/sh0rtid");
  Service s = MakeService();

  auto out = s.Register(Context(), Reference(pdf), Params());
  ASSERT_TRUE(out) << out.error().Text();
  // The result wraps a shared pointer, so both layers are checked before the stream is read.
  ASSERT_TRUE(*out);
  EXPECT_EQ(Slurp(**out), pdf);

  auto posts = service.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 1u);
  // The parameters stand in alphabetical order, and the space in the note is sent as a plus sign.
  EXPECT_EQ(posts[0].Query(),
            "jurisdiction=eIDAS&legal_weight=SES&note=a+note&retrospective=true&scope=certify&vellumark=true");
  const auto hashes = HashesOf(s, pdf);
  // Doubled braces are literal braces to fmt. The main hash is the Keccak256 one, while the list
  // holds just the SHA-512 one. The claim key is the 04 and 128 c characters that ProcessedPdf
  // wrote into the document.
  const std::string golden =
      fmt::format(R"({{"hash":"{}","hashes":[{{"source":"whole_document","algorithm":"SHA-512","value":"{}"}}],)"
                  R"("claim_key":"04{}","name":"contract.pdf","txHash":null,"vellumark":true}})",
                  pdf::model::GetHash(hashes, "Keccak256", "whole_document"),
                  pdf::model::GetHash(hashes, "SHA-512", "whole_document"), std::string(128, 'c'));
  EXPECT_EQ(posts[0].body, golden);
  auto polls = service.Requests(Base::Api, "GET", "/file/register/status");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].Query(), "request_id=req-7");
}

TEST_F(RegisterTest, AHashIsRegisteredWithoutReadingTheDocument) {
  service.On(Base::Api, "POST", "/file/register", Answer::Status(200));
  Service s = MakeService();
  RegisterParams p = Params();
  // The given hash must reach the body as it is, including its 0x prefix.
  p.Hash = "0x" + std::string(64, 'b');
  FileReference f;
  // Content that cannot be parsed as a PDF would cause an error if it were read, so success shows
  // that the hash was enough.
  f.Document = std::make_shared<std::istringstream>("not a pdf at all");

  auto out = s.Register(Context(), f, p);
  ASSERT_TRUE(out) << out.error().Text();
  // Compares pointers: the caller gets back the same stream object, not a copy of it.
  EXPECT_EQ(*out, f.Document);
  auto posts = service.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 1u);
  // With nothing read from a document, the body has neither a hash list nor a claim key.
  EXPECT_EQ(posts[0].body,
            R"({"hash":"0x)" + std::string(64, 'b') + R"(","name":"contract.pdf","txHash":null,"vellumark":true})");
  EXPECT_TRUE(service.Requests(Base::Api, "GET", "/file/register/status").empty());
}

TEST_F(RegisterTest, FailuresOfTheRegistrationAreReportedByKind) {
  struct Case {
    const char* name;
    Answer registration;
    // Matters only where the registration was accepted; the two refused cases never get as far as
    // asking for it.
    Answer status;
    std::string code;  // of the structured error; empty for a plain one
    std::string text;  // found in the error's text
  };
  // A refusal gives a structured error with a code, chosen by the message for the jurisdiction and
  // unknown_error otherwise. An accepted request that then fails gives a plain error. A missing
  // status counts as a failure too, not as pending, so the text ends right after "status ".
  const std::vector<Case> cases = {
      {"refused jurisdiction", Answer::Json(400, R"({"message":"invalid jurisdiction"})"), Answer::Status(200),
       "invalid_jurisdiction", "Unknown jurisdiction please use correct one"},
      {"other refusal", Answer::Json(403, R"({"message":"no"})"), Answer::Status(200), "unknown_error",
       "Unknown error"},
      {"failed request", Answer::Json(200, R"({"request_id":"r"})"), Answer::Json(200, R"({"status":"failed"})"), "",
       "unsucessfull solicitation with status failed"},
      {"empty status", Answer::Json(200, R"({"request_id":"r"})"), Answer::Json(200, R"({})"), "",
       "unsucessfull solicitation with status "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the same two routes again and relies on the new answers taking the place of
    // the earlier ones.
    service.On(Base::Api, "POST", "/file/register", c.registration);
    service.On(Base::Api, "GET", "/file/register/status", c.status);
    Service s = MakeService();
    auto out = s.Register(Context(), Reference(ProcessedPdf("C", "https://da.example/sh0rtid")), Params());
    ASSERT_FALSE(out);
    EXPECT_EQ(CodeOf(out.error()), c.code) << out.error().Text();
    EXPECT_NE(out.error().Text().find(c.text), std::string::npos) << out.error().Text();
  }
}

TEST_F(RegisterTest, UnprocessedDocumentsAreRefusedWithNoPrepare) {
  Service s = MakeService();
  // A PDF that lacks the entries ProcessedPdf writes. NoPrepare forbids adding them, so the call
  // must fail before a request is sent.
  const std::string plain = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  auto out = s.Register(Context(), Reference(plain), Params());
  ASSERT_FALSE(out);
  EXPECT_EQ(CodeOf(out.error()), "unprocessed_file");
  EXPECT_TRUE(service.Requests(Base::Api, "POST", "/file/register").empty());

  // A reference with no id, link or content has its own message, which keeps it apart from an
  // unprocessed document.
  auto missing = s.Register(Context(), FileReference{}, Params());
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GetError(missing.error())->Message, "Missing file content");
}

TEST_F(RegisterTest, PendingRequestsEndAfterTheOverallTime) {
  service.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"pending"})"));
  Service s = MakeService();
  const auto started = std::chrono::steady_clock::now();
  // Called directly so that the timing can be set: 1000 ms overall with 50 ms between requests,
  // instead of waiting for the operation's usual limits.
  auto out = solicitateRequest(Context(), *s.apiClient(), api::RegisterResponse{"r"},
                               SolicitationTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "unable to solicitate request due to timeout");
  // Giving up early would be wrong as well, so the full time must have passed.
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  // It asks again while the time lasts, never more often than the interval. (How often it asks
  // is not judged further: on a loaded machine one request can take most of the time.)
  const auto polls = service.Requests(Base::Api, "GET", "/file/register/status").size();
  EXPECT_GE(polls, 2u);
  // One request at the start and one after each of the 1000 / 50 = 20 pauses makes 21 at most.
  EXPECT_LE(polls, 21u);
}

// The solicitation's wait is the context's: cancelled, it ends at once.
TEST_F(RegisterTest, ACancelledContextEndsTheSolicitationAtOnce) {
  service.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"pending"})"));
  Service s = MakeService();
  auto [ctx, cancel] = Context().WithCancel();
  // The context is copied in under its own name because C++17 does not let a lambda capture a
  // structured binding directly. The Service is held by reference and has to outlive the task.
  auto solicited = std::async(std::launch::async, [&, ctx = ctx] {
    // With an hour between requests, the function cannot end within this test unless the
    // cancellation wakes it.
    return solicitateRequest(ctx, *s.apiClient(), api::RegisterResponse{"r"},
                             SolicitationTiming{std::chrono::hours(2), std::chrono::hours(1)});
  });
  // Waits for the first status request, up to 600 times 20 ms or 12 seconds, so that the
  // cancellation meets a solicitation already under way and not one yet to start.
  for (int i = 0; i < 600 && service.Requests(Base::Api, "GET", "/file/register/status").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  cancel();
  // Thirty seconds leaves room for a slow machine and is still far below the one-hour pause.
  ASSERT_EQ(solicited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto out = solicited.get();
  ASSERT_FALSE(out);
  // Cancelled in the pause, or while a status request was under way.
  EXPECT_NE(out.error().Text().find("context canceled"), std::string::npos) << out.error().Text();
}

TEST_F(RegisterTest, AFailureAmongSeveralDocumentsNamesTheDocument) {
  // The second registration is refused: the first stays registered, the third is never sent.
  service.On(Base::Api, "POST", "/file/register",
             {Answer::Status(200), Answer::Json(500, R"({"message":"down"})"), Answer::Status(200)});
  Service s = MakeService();
  std::vector<RegisterDocument> documents;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
    // The name is given twice, as the PDF's title and as the document's name; the bodies checked
    // below must carry it.
    documents.push_back({Reference(ProcessedPdf(name, "https://da.example/sh0rtid")), name});
  }
  auto out = s.Register(Context(), documents, Params());
  ASSERT_FALSE(out);
  // The message gives position, total and name, and how many documents went through before, so a
  // caller knows where to resume.
  EXPECT_EQ(out.error().Text().rfind("document 2 of 3 (b.pdf), not registered (1 registered before it): ", 0), 0u)
      << out.error().Text();
  // The added text must not hide the structured refusal: it can still be found in the chain, and
  // its cause still carries the HTTP status 500.
  const auto* refusal = errors::As<errors::Error>(out.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Code, "unknown_error");
  EXPECT_EQ(errors::GetStatusCodeFromError(refusal->Cause), 500);
  // Two requests for three documents show that the call stops at the first refusal.
  auto posts = service.Requests(Base::Api, "POST", "/file/register");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(Json::parse(posts[0].body)["name"], "a.pdf");
  EXPECT_EQ(Json::parse(posts[1].body)["name"], "b.pdf");

  // An unreadable document is named before anything is registered.
  service.ClearJournal();
  documents[2].File = Reference("no pdf");
  // The first two documents are passed again after the earlier call has used their streams. That
  // the error names the third shows they can still be read, and the empty journal shows that all
  // documents are checked before the first request.
  auto unreadable = s.Register(Context(), documents, Params());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Text().rfind("document 3 of 3 (c.pdf): ", 0), 0u) << unreadable.error().Text();
  EXPECT_TRUE(service.Requests(Base::Api, "POST", "/file/register").empty());
}

}  // namespace
}  // namespace norvanta::operations::register_test
