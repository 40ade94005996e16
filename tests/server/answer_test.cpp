// The answer forms of the Local API over a real listener: JSON with its escaping and "pretty",
// the structured error with the service's status, the body limit and streamed answers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/api/read_closer.hpp"
#include "platform/errors/error.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/server_test_support.hpp"
#include "support/log_capture.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;

// The bodies are compared byte for byte, so key order, indentation and the closing newline of the
// JSON form are all part of what is checked.
TEST(Answers, JsonEscapesMarkupCharactersAndIndentsWhenPretty) {
  server::Router router;
  router.Add("GET", "/json", [](Request& req, Response& res) {
    // An ordered_json keeps "a" before "n", which lets the body be compared as text. The inner {1,
    // 2} becomes an array, not an object, because its elements are not pairs that start with a
    // string.
    return server::Json(req, res, 200, nlohmann::ordered_json{{"a", "<b> & c"}, {"n", {1, 2}}});
  });
  // The text form leaves "<" and ">" as they are and adds no newline; only the JSON answers are
  // escaped and end in "\n".
  router.Add("GET", "/text", [](Request&, Response& res) { return server::Text(res, 202, "<as is>"); });
  router.Add("GET", "/empty", [](Request&, Response& res) { return server::Empty(res, 200); });
  router.Add("GET", "/pdf",
             [](Request&, Response& res) { return server::Bytes(res, 200, "application/pdf", "%PDF-"); });
  TestServer server(std::move(router));

  struct Case {
    std::string target;
    int status;
    std::string type, body;
  };
  // The presence of "pretty" decides, not its value: "pretty=false" indents just like a bare
  // "pretty". An empty type stands for an answer without a Content-Type.
  const std::vector<Case> cases = {
      {"/json", 200, "application/json", "{\"a\":\"\\u003cb\\u003e \\u0026 c\",\"n\":[1,2]}\n"},
      {"/json?pretty", 200, "application/json",
       "{\n  \"a\": \"\\u003cb\\u003e \\u0026 c\",\n  \"n\": [\n    1,\n    2\n  ]\n}\n"},
      {"/json?x=1&pretty=false", 200, "application/json",
       "{\n  \"a\": \"\\u003cb\\u003e \\u0026 c\",\n  \"n\": [\n    1,\n    2\n  ]\n}\n"},
      {"/text", 202, "text/plain; charset=UTF-8", "<as is>"},
      {"/empty", 200, "", ""},
      {"/pdf", 200, "application/pdf", "%PDF-"},
  };
  for (const Case& c : cases) {
    CurlRun run = Curl({server.Url(c.target)});
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, c.status) << c.target;
    EXPECT_EQ(run.Header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(run.body, c.body) << c.target;
  }
}

Err ServiceFailure(int status) {
  return errors::ApiError{status, "from the service", errors::api_codes::kNotFound, tracing::TraceContext{}};
}

// The trace is fixed and differs from the one the request sends, so an answer shows which of the
// two it carries. The cause may be an empty Err.
errors::Error Structured(std::string code, Err cause) {
  return errors::Error{std::move(code), "structured", tracing::TraceContext{"00", "1", "2", "00"}, std::move(cause)};
}

// A given status of 500 gives way to a service status found down the chain of causes, if that is
// at least 400. So 500 with a 404 beneath answers 404, 403 with a 404 beneath stays 403, and 500
// with a 302 beneath stays 500.
TEST(Answers, ErrorResponseTakesTheServicesStatusOnlyInPlaceOf500) {
  struct Case {
    std::string name;
    int given;
    Err err;
    int want;
    bool unknown;  // answered as the cause of a new "unknown_error"
  };
  // Wrapping matters only at the top. In "service-404" the wrap lies below the structured error,
  // which is still answered as itself; in "wrapped" it lies above, so the whole error becomes the
  // cause of a new one. "nested" answers the outer error but takes the inner one's 409.
  const std::vector<Case> cases = {
      {"plain", 500, Err::New("disk full"), 500, true},
      {"service-404", 500, Structured("file_not_found", Err::Wrap("fetch", ServiceFailure(404))), 404, false},
      {"no-status", 500, Structured("missing_parameter", Err::New("no file")), 500, false},
      {"fixed-403", 403, Structured("forbidden", ServiceFailure(404)), 403, false},
      {"nested", 500, Structured("unknown_error", Structured("conflict", ServiceFailure(409))), 409, false},
      {"below-400", 500, Structured("unknown_error", ServiceFailure(302)), 500, false},
      {"wrapped", 500, Err::Wrap("sign", Structured("forbidden", Err())), 500, true},
      {"bare-api-error", 500, ServiceFailure(401), 401, true},
  };
  // The map points into `cases`, which is const and declared before the server, so the pointers
  // hold for as long as the handler can run.
  std::map<std::string, const Case*> by_name;
  for (const Case& c : cases) by_name[c.name] = &c;
  server::Router router;
  router.Add("GET", "/error/:case", [&by_name](Request& req, Response& res) {
    const Case* c = by_name.at(req.Param("case"));
    return server::errorResponse(req, res, c->given, c->err);
  });
  TestServer server(std::move(router));

  // The second field is the trace id that a newly made error has to report.
  const std::string traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlRun run = Curl({"-H", "traceparent: " + traceparent, server.Url("/error/" + c.name)});
    EXPECT_EQ(run.status, c.want);
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    auto body = nlohmann::ordered_json::parse(run.body);
    // A new error carries the request's trace id and keeps the original whole as its cause.
    if (c.unknown) {
      EXPECT_EQ(body["error_code"], "unknown_error");
      EXPECT_EQ(body["message"], "Something went wrong");
      EXPECT_EQ(body["trace"]["TraceID"], "0af7651916cd43dd8448eb211c80319c");
      EXPECT_EQ(body["cause"], c.err.Json());
    } else {
      // A structured error is answered unchanged, its own trace included, even where the HTTP
      // status came from a cause.
      EXPECT_EQ(body, c.err.Get<errors::Error>()->Json());
    }
  }
}

TEST(Answers, BadRequestAndErrorTextsAsJsonStrings) {
  server::Router router;
  router.Add("GET", "/bad/plain", [](Request& req, Response& res) {
    return server::badRequestResponse(req, res, Err::New("page must be a number"));
  });
  router.Add("GET", "/bad/structured", [](Request& req, Response& res) {
    // The 404 in the cause must not replace the 400: a bad request keeps its status whatever lies
    // beneath.
    return server::badRequestResponse(req, res, Structured("missing_parameter", ServiceFailure(404)));
  });
  router.Add("GET", "/text-of-error", [](Request& req, Response& res) {
    return server::JsonString(req, res, 400, Structured("missing_parameter", Err()).Text());
  });
  TestServer server(std::move(router));

  CurlRun plain = Curl({server.Url("/bad/plain")});
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(plain.body, "page must be a number");

  CurlRun structured = Curl({server.Url("/bad/structured")});
  EXPECT_EQ(structured.status, 400);
  EXPECT_EQ(nlohmann::ordered_json::parse(structured.body)["error_code"], "missing_parameter");

  CurlRun text = Curl({server.Url("/text-of-error")});
  EXPECT_TRUE(text.body.starts_with("\"\\u003c")) << text.body;
}

// A body over the limit is refused with 413, announced before its handler runs, chunked at the
// first byte past the limit, and read no further; the answer names the flag and its figure, and
// it is the answer also where the handler answers a failed read itself. Each refusal is one
// warning record with its reason and the limit, however often the handler reads on.
TEST(Answers, BodiesOverTheLimitGet413AndAreNotRead) {
  // The handlers write these while serving and the test body reads them after each request, hence
  // atomics.
  std::atomic<std::size_t> handler_bytes = 0;
  std::atomic<int> calls = 0;
  server::Router router;
  router.Add("POST", "/upload", [&](Request& req, Response& res) -> Status {
    ++calls;
    auto body = req.ReadAll();
    if (!body) {
      // A second read after the refusal reads nothing and records nothing more.
      auto again = req.ReadAll();
      EXPECT_FALSE(again.has_value());
      // Passing the read's error on leaves the answer to the server, which turns it into the 413.
      return Fail(body.error());
    }
    // Set only after a complete read, so a value of 0 after a refusal shows that no partial body
    // was handed over.
    handler_bytes = body->size();
    return server::Text(res, 200, std::to_string(body->size()));
  });
  // A route that answers any failed read as a body it could not read.
  router.Add("POST", "/folds", [&](Request& req, Response& res) -> Status {
    ++calls;
    auto body = req.ReadAll();
    // For a body over the limit, this 400 must not reach the client; the 413 takes its place.
    if (!body) return server::Text(res, 400, "could not read the body");
    handler_bytes = body->size();
    return server::Text(res, 200, std::to_string(body->size()));
  });
  server::ServerOptions options;
  options.MaxBodyBytes = 1024;
  TestServer server(std::move(router), options);
  test_support::ScratchDir dir;

  struct Case {
    std::string name;
    std::size_t size;
    bool chunked;
    int status;
    std::string path = "/upload";
  };
  // The limit itself is allowed: 1024 bytes pass and 1025 are refused, with or without an
  // announced length. The names also serve as file names, so they must not contain a slash.
  const std::vector<Case> cases = {
      {"at-limit", 1024, false, 200},
      {"over-by-one", 1025, false, 413},
      {"chunked-under", 600, true, 200},
      {"chunked-at-limit", 1024, true, 200},
      {"chunked-over", 1025, true, 413},
      {"large", 8 << 20, false, 413},
      {"large-chunked", 8 << 20, true, 413},
      {"over-by-one, to a route that answers a failed read", 1025, false, 413, "/folds"},
      {"chunked-over, to a route that answers a failed read", 1025, true, 413, "/folds"},
      {"large-chunked, to a route that answers a failed read", 8 << 20, true, 413, "/folds"},
  };
  test_support::LogCapture logs(logs::Level::Warn);
  const std::string record = "msg=\"Request refused for its framing\"";
  // The capture keeps growing across the cases, so each case compares the number of matching lines
  // before and after its own request.
  auto records = [&] {
    std::vector<std::string> lines;
    std::istringstream text(logs.Text());
    for (std::string line; std::getline(text, line);) {
      if (line.find(record) != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    handler_bytes = 0;
    const std::size_t before = records().size();
    const auto file = dir.Put(c.name, std::string(c.size, 'x'));
    // An empty "Expect:" stops curl from asking for a 100 Continue first, so it sends the body
    // without waiting for leave.
    std::vector<std::string> args{"--data-binary", "@" + file.string(), "-H", "Expect:"};
    // With this header curl sends no Content-Length, so the server can notice the excess only
    // while reading.
    if (c.chunked) args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
    args.push_back(server.Url(c.path));
    CurlRun run = Curl(args);
    EXPECT_EQ(run.status, c.status) << run.errors;
    if (c.status == 200) {
      EXPECT_EQ(run.body, std::to_string(c.size));
    } else {
      EXPECT_EQ(run.body, "{\"message\":\"the request's body is longer than --max-body-bytes allows (1 KiB)\"}\n");
      // The rest of the body is left unread, so the connection cannot carry another request.
      EXPECT_TRUE(strings::EqualFoldAscii(run.Header("Connection"), "close"));
      // An announced length over the limit stops the request before its handler.
      EXPECT_EQ(calls.load(), c.chunked ? 1 : 0);
      EXPECT_EQ(handler_bytes.load(), 0u);
    }
    // Written before the answer.
    const std::vector<std::string> lines = records();
    // This also covers the second ReadAll in /upload, which must not add a record.
    ASSERT_EQ(lines.size() - before, c.status == 413 ? 1u : 0u) << logs.Text();
    // An accepted body leaves no record, and before the first refusal `lines` is empty, so back()
    // must not be reached.
    if (c.status != 413) continue;
    const std::string& line = lines.back();
    EXPECT_NE(line.find("level=WARN "), std::string::npos) << line;
    EXPECT_NE(line.find(c.chunked ? "reason=\"a body longer than the body limit\""
                                  : "reason=\"an announced body length over the body limit\""),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" limit=1024"), std::string::npos) << line;
  }
}

// Hands out `good` bytes, then fails.
class FailingSource final : public api::ReadCloser {
 public:
  explicit FailingSource(std::size_t good) : left_(good) {}
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    // Once the bytes are used up, a failing source reports an error, while the other returns 0,
    // which marks the regular end of the stream.
    if (left_ == 0) return failing_ ? Result<std::size_t>(Fail("archive connection reset")) : std::size_t{0};
    const std::size_t n = std::min(size, left_);
    std::fill_n(buffer, n, 'z');
    left_ -= n;
    return n;
  }
  Status Close() override { return {}; }
  bool failing_ = true;

 private:
  std::size_t left_;
};

// The status and headers are out before the source fails, so the failure can no longer become an
// error answer. Breaking off the chunked body is what tells the client that it is incomplete.
TEST(Answers, AStreamThatFailsMidwayBreaksTheTransfer) {
  server::Router router;
  router.Add("POST", "/stream/:mode", [](Request& req, Response& res) -> Status {
    // The source lives on the handler's stack, so Stream has to be done with it before the handler
    // returns.
    FailingSource source(300 * 1024);
    source.failing_ = req.Param("mode") == "failing";
    return res.Stream(200, "application/zip", source);
  });
  router.Add("GET", "/fine", [](Request&, Response& res) { return server::Text(res, 200, "fine"); });
  LogCapture log;
  TestServer server(std::move(router));

  CurlRun complete = Curl({"-X", "POST", server.Url("/stream/complete")});
  EXPECT_EQ(complete.exit, 0) << complete.errors;
  EXPECT_EQ(complete.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(complete.Header("Content-Type"), "application/zip");
  EXPECT_EQ(complete.body, std::string(300 * 1024, 'z'));

  CurlRun broken = Curl({"-X", "POST", server.Url("/stream/failing?password=hunter2")});
  EXPECT_NE(broken.exit, 0) << "a truncated archive passed for a complete one";
  EXPECT_EQ(broken.status, 200);
  // The source fails only after its 307200 good bytes, so the client may have received all of
  // them, but never more.
  EXPECT_LT(broken.body.size(), 300u * 1024 + 1);
  // The client can finish before the server has written its record, so the test waits for it. The
  // checks that follow rely on that record being there.
  EXPECT_TRUE(log.WaitFor("archive connection reset")) << log.Text();
  EXPECT_NE(log.Text().find("/stream/failing"), std::string::npos);
  EXPECT_EQ(log.Text().find("hunter2"), std::string::npos) << "the query reached the log";

  // A broken transfer ends its own connection only; the server goes on answering.
  EXPECT_EQ(Curl({server.Url("/fine")}).body, "fine");
}

}  // namespace
}  // namespace norvanta::server_test
