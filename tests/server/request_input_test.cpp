// The readers with which the administration routes take the document a request is about.
#include <gtest/gtest.h>

#include "fake/fake_service.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/request_input.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

// Each row builds a request in memory and hands it straight to the reader, with no server between
// them. The reader sees nothing but the request, so the trace ID in the error can come only from
// the context set on it.
TEST(FileReferenceFromBody, RefusalsAreStructuredErrorsWithTheRequestsTrace) {
  struct Case {
    const char* content_type;  // null: no header
    std::string body;
    const char* code;
    const char* message;
  };
  // An empty JSON body is refused like an empty "url", with "URL is required", and not as a
  // decoding failure. In the last row the message names the bare media type: "text/plain;
  // charset=utf-8" is quoted as "text/plain".
  const Case cases[] = {
      {nullptr, "x", "unable_to_process_input_file", "Invalid content type"},
      {"application/json", "not json", "unable_to_process_input_file", "Could not decode request body"},
      {"application/json", R"({"url": 7})", "unable_to_process_input_file", "Could not decode request body"},
      {"application/json", R"({"url": ""})", "missing_parameter", "URL is required"},
      {"application/json", "", "missing_parameter", "URL is required"},
      {"text/plain; charset=utf-8", "x", "unable_to_process_input_file",
       "Expected a JSON or PDF body, got \"text/plain\""},
  };
  for (const Case& c : cases) {
    // Some rows share a message, so a failure under "Could not decode request body" or "URL is
    // required" needs the printed values to tell which row it was.
    SCOPED_TRACE(c.message);
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    auto request = MakeRequest("POST", "/request/list", headers, c.body);
    // The header's fields are version, trace ID, parent ID and flags, split by "-". The second
    // field is the value compared at the end of the loop.
    auto trace = tracing::ParseTraceParent("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
    ASSERT_TRUE(trace);
    request->SetContext(tracing::WithTraceContext(Context(), *trace));
    auto ref = server::parseFileReferenceFromBody(*request);
    ASSERT_FALSE(ref);
    // The error is held type-erased. Get answers null when it holds another type, so the assertion
    // must come before the fields are read.
    const auto* structured = ref.error().Get<errors::Error>();
    ASSERT_NE(structured, nullptr) << ref.error().Text();
    EXPECT_EQ(structured->Code, c.code);
    EXPECT_EQ(structured->Message, c.message);
    EXPECT_EQ(structured->Trace.TraceID, "0af7651916cd43dd8448eb211c80319c");
  }
}

// The two outcomes exclude each other: a PDF body fills Document and leaves URL empty, a JSON body
// fills URL and leaves Document null. The reader does not fetch the link.
TEST(FileReferenceFromBody, APdfIsTheDocumentAndALinkIsKeptAsSent) {
  auto pdf = server::parseFileReferenceFromBody(
      *MakeRequest("POST", "/request/list", {{"Content-Type", "application/pdf"}}, "%PDF-1.7 body"));
  ASSERT_TRUE(pdf) << pdf.error().Text();
  EXPECT_EQ(ReadWhole(pdf->Document), "%PDF-1.7 body");
  EXPECT_TRUE(pdf->URL.empty());

  auto link = server::parseFileReferenceFromBody(*MakeRequest(
      "POST", "/request/list", {{"Content-Type", "application/json"}}, R"({"url": " https://da.example/d/1#key "})"));
  ASSERT_TRUE(link) << link.error().Text();
  // Neither the outer blanks nor the "#key" fragment may be lost here.
  EXPECT_EQ(link->URL, " https://da.example/d/1#key ");
  EXPECT_EQ(link->Document, nullptr);
}

// The fake store serves a PDF whose text differs from the uploaded one, so the content read back
// tells which source the reader chose.
class InputFromForm : public ::testing::Test {
 protected:
  InputFromForm() : fake({fake::Base::Store}) {
    fake.On(fake::Base::Store, "GET", "/doc.pdf", fake::Answer::Text(200, "%PDF-from-link"));
  }
  // The result has two levels. The outer one fails when the reader fails, and the inner one is
  // empty when the reader has already written the response. The query is appended to the path as
  // it stands, so it must bring its own "?".
  server::Answerable<operations::FileReference> Read(std::string type, std::string body, std::string query = "") {
    auto request = MakeRequest("POST", "/request/cancel" + query, {{"Content-Type", std::move(type)}}, std::move(body));
    // What the reader writes lands in the member, where the test can look at it after the call.
    auto response = CaptureResponse(answer);
    return server::parseInputFileFromForm(*request, *response, operations::Service());
  }
  std::string Link() const { return fake.Url(fake::Base::Store) + "/doc.pdf"; }

  fake::FakeService fake;
  Captured answer;
};

TEST_F(InputFromForm, TheLinkWinsOverAnUploadAndTheUploadServesWithoutOne) {
  // The part is left without the closing "--B--", so that each use can add another part or end the
  // form.
  const std::string upload =
      "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.pdf\"\r\n\r\n%PDF-upload\r\n";
  // The upload stands first in the form and the link second, so the link wins by its name and not
  // by its place.
  auto by_link =
      Read("multipart/form-data; boundary=B",
           upload + "--B\r\nContent-Disposition: form-data; name=\"url\"\r\n\r\n" + Link() + "\r\n--B--\r\n");
  ASSERT_TRUE(by_link && *by_link) << answer.body;
  EXPECT_EQ(ReadWhole((*by_link)->Document), "%PDF-from-link");

  auto by_upload = Read("multipart/form-data; boundary=B", upload + "--B--\r\n");
  ASSERT_TRUE(by_upload && *by_upload) << answer.body;
  EXPECT_EQ(ReadWhole((*by_upload)->Document), "%PDF-upload");

  // The query serves when the body has no "url".
  auto by_query = Read("application/x-www-form-urlencoded", "password=", "?url=" + urls::QueryEscape(Link()));
  ASSERT_TRUE(by_query && *by_query) << answer.body;
  EXPECT_EQ(ReadWhole((*by_query)->Document), "%PDF-from-link");

  // "file" names the link as well, in the body or the query; "url" comes first.
  for (const auto& [body, query] : std::vector<std::pair<std::string, std::string>>{
           {"file=" + urls::QueryEscape(Link()), ""},
           {"password=", "?file=" + urls::QueryEscape(Link())},
           {"url=" + urls::QueryEscape(Link()) + "&file=%2Fetc%2Fpasswd", ""}}) {
    // In the third row "file" holds an escaped local path. The read still succeeds with the
    // store's PDF, because "url" is taken and "file" is not looked at.
    SCOPED_TRACE(body + query);
    auto by_file = Read("application/x-www-form-urlencoded", body, query);
    ASSERT_TRUE(by_file && *by_file) << answer.body;
    EXPECT_EQ(ReadWhole((*by_file)->Document), "%PDF-from-link");
  }
}

TEST_F(InputFromForm, RefusalsAreAnswered400AsStructuredErrors) {
  struct Case {
    const char* name;
    std::string type, body;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"a local path", "application/x-www-form-urlencoded", "url=%2Fetc%2Fpasswd", "unable_to_open_input_file",
       "Failed to open input file"},
      {"no url and no multipart body", "application/x-www-form-urlencoded", "password=x", "unknown_error",
       "Something went wrong"},
      {"no file in the form", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--B--\r\n", "unknown_error",
       "Something went wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read does not reset the captured response, so without this a row could pass on the answer of
    // the row before.
    answer = {};
    auto read = Read(c.type, c.body);
    // The outer level holds and the inner one is empty: the refusal is a response already written,
    // not an error for the caller to turn into one.
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read) << "answered";
    EXPECT_EQ(answer.status, 400);
    // The search is for compact JSON with no blank after the colon, so a change in how the body is
    // written fails here too.
    EXPECT_NE(answer.body.find(std::string("\"error_code\":\"") + c.code + "\""), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(std::string("\"message\":\"") + c.message + "\""), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace norvanta::server_test
