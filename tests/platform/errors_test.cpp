/*
 * Fixes the text, the JSON form and the lookup rules of two error types: ApiError, which carries
 * an HTTP status, and Error, which carries a code, a trace and a cause. Both travel inside Err,
 * where they can be nested in two ways. Wrapping adds context, and the status lookup sees through
 * it; a cause is a boundary at which that lookup stops. HandleAPIError moves an error from the
 * first form to the second, taking the trace from the context.
 */
#include <gtest/gtest.h>

#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/json/encode.hpp"
#include "platform/tracing/legacy/trace_context.hpp"
#include "platform/tracing/trace_context.hpp"

using namespace norvanta;
using errors::ApiError;
using errors::Error;

namespace {

// The two traces share the trace ID and differ in the parent ID, so the expected output shows
// which error each trace was printed from.
const tracing::TraceContext kRequestTrace{"00", "4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", "01"};
const tracing::TraceContext kCallTrace{"00", "4bf92f3577b34da6a3ce929d0e0e4736", "b7ad6b7169203331", "01"};

// A failed encoding is recorded and yields an empty string, so the caller's comparison fails as
// well instead of reading a missing value.
std::string Encoded(const nlohmann::ordered_json& j) {
  auto s = json::Encode(j);
  EXPECT_TRUE(s.has_value());
  return s.value_or("");
}

TEST(ErrorsError, WrappingAnApiError401PrintsTextAndJson) {
  Err api = ApiError{401, "invalid token", errors::api_codes::kUnauthorized, kCallTrace};
  // The text is built from the outside in: trace, code and message of this error, then "caused by"
  // and the full text of the cause. The trailing status comes from the ApiError.
  Error e{errors::codes::kUnknownError, "Unfortunately something went wrong.", kRequestTrace, api};
  EXPECT_EQ(e.Text(),
            "<00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01> unknown_error: "
            "Unfortunately something went wrong. caused by "
            "<00-4bf92f3577b34da6a3ce929d0e0e4736-b7ad6b7169203331-01> unauthorized: invalid token "
            "status=401");
  // Through the chain the text is the same.
  EXPECT_EQ(Err(e).Text(), e.Text());

  nlohmann::ordered_json j = Err(e).Json();
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so walking the keys checks the order in which members are
  // written and not just their presence.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"error_code", "message", "trace", "cause"}));
  ASSERT_EQ(j["trace"].size(), 4u);
  EXPECT_EQ(j["trace"]["TraceID"], "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(j["cause"], api.Json());
  // The nested API error keeps its own member names, such as StatusCode and Message, next to the
  // outer error_code and message.
  EXPECT_EQ(
      Encoded(j),
      R"({"error_code":"unknown_error","message":"Unfortunately something went wrong.",)"
      R"("trace":{"Version":"00","TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","ParentID":"00f067aa0ba902b7","Flags":"01"},)"
      R"("cause":{"StatusCode":401,"Message":"invalid token","Code":"unauthorized",)"
      R"("Trace":{"Version":"00","TraceID":"4bf92f3577b34da6a3ce929d0e0e4736","ParentID":"b7ad6b7169203331","Flags":"01"}}})");
}

TEST(ErrorsError, WithoutCauseAndWithoutTrace) {
  // The two missing parts are treated differently. An empty trace prints as "<>" and stays in the
  // JSON with four empty strings, while a null cause drops its key altogether.
  Error e{errors::codes::kMissingParameter, "file is required", {}, nullptr};
  EXPECT_EQ(e.Text(), "<> missing_parameter: file is required");
  nlohmann::ordered_json j = e.Json();
  EXPECT_FALSE(j.contains("cause"));
  EXPECT_EQ(Encoded(j), R"({"error_code":"missing_parameter","message":"file is required",)"
                        R"("trace":{"Version":"","TraceID":"","ParentID":"","Flags":""}})");
}

TEST(ErrorsError, CauseJsonByKind) {
  // A cause that is a plain or wrapped error becomes an empty object, so "boom" is lost from the
  // JSON although the key is there. A structured cause is written out in full.
  Error plain{"unknown_error", "m", {}, Err::New("boom")};
  EXPECT_EQ(plain.Json()["cause"], nlohmann::ordered_json::object());
  Error wrapped{"unknown_error", "m", {}, Err::Wrap("read document", Err::New("eof"))};
  EXPECT_EQ(wrapped.Json()["cause"], nlohmann::ordered_json::object());
  Error inner{"file_not_found", "no such file", kRequestTrace, nullptr};
  Error outer{"unknown_error", "outer", {}, inner};
  EXPECT_EQ(outer.Json()["cause"], inner.Json());
  EXPECT_EQ(outer.Text(),
            "<> unknown_error: outer caused by <" + kRequestTrace.String() + "> file_not_found: no such file");
}

TEST(ErrorsApiError, Text) {
  ApiError a{404, "", errors::api_codes::kNotFound, {}};
  // The two spaces are intended: the message between them is empty and the separators stay.
  EXPECT_EQ(a.Text(), "<> not_found:  status=404");
}

// -1 means that no status was found, which also covers a null error.
TEST(ErrorsStatus, FoundThroughWrappingNotThroughCause) {
  Err api = ApiError{409, "exists", "conflict", {}};
  EXPECT_EQ(errors::GetStatusCodeFromError(api), 409);
  EXPECT_EQ(errors::GetStatusCodeFromError(Err::Wrap("create", api)), 409);
  EXPECT_EQ(errors::GetStatusCodeFromError(Err::Wrapped("outer", Err::Wrap("inner", api))), 409);
  // The 409 is present but sits in the cause, so it is not reported. Code that needs the status
  // has to read it before the error is turned into an Error, or ask the cause directly.
  Err structured = Error{"unknown_error", "x", {}, api};
  EXPECT_EQ(errors::GetStatusCodeFromError(structured), -1);
  EXPECT_EQ(errors::GetStatusCodeFromError(Err::Wrap("w", structured)), -1);
  EXPECT_EQ(errors::GetStatusCodeFromError(Err::New("transport failed")), -1);
  EXPECT_EQ(errors::GetStatusCodeFromError(nullptr), -1);
  EXPECT_TRUE(errors::IsStatusCode(Err::Wrap("w", api), 409));
  EXPECT_FALSE(errors::IsStatusCode(structured, 409));
  ASSERT_TRUE(errors::GetApiError(Err::Wrap("w", api)).has_value());
  EXPECT_EQ(errors::GetApiError(Err::Wrap("w", api))->Message, "exists");
  EXPECT_FALSE(errors::GetApiError(structured).has_value());
}

// Unlike the status lookup, GetError and GetErrorCode do not look through wrapping: one Wrap is
// enough to give an empty code.
TEST(ErrorsGetError, NoWalk) {
  Err e = Error{"file_not_found", "x", {}, nullptr};
  EXPECT_EQ(errors::GetErrorCode(e), "file_not_found");
  ASSERT_TRUE(errors::GetError(e).has_value());
  EXPECT_EQ(errors::GetErrorCode(Err::Wrap("w", e)), "");
  EXPECT_FALSE(errors::GetError(Err::Wrap("w", e)).has_value());
  EXPECT_EQ(errors::GetErrorCode(nullptr), "");
}

Context WithTrace(const tracing::TraceContext& tc) { return tracing::WithTraceContext(Context(), tc); }

TEST(ErrorsHandleAPIError, StatusesAndFallback) {
  Context ctx = WithTrace(kRequestTrace);
  int calls = 0;
  // Returning null means "no mapping" and leads to the general error. The branch for 401 and 403
  // is a trap: those statuses are settled before the fallback is asked, so "mapped" must not turn
  // up in a result.
  errors::ApiErrorFallback fallback = [&](const Err& err) -> Err {
    ++calls;
    int s = errors::GetStatusCodeFromError(err);
    if (s == 404) return Error{"document_not_found", "not there", {}, err};
    if (s == 401 || s == 403) return Error{"mapped", "never", {}, err};
    return nullptr;
  };

  Err api401 = ApiError{401, "", "unauthorized", {}};
  // The API error is wrapped to show that its status is still found and that the cause keeps the
  // wrapping text, not just the bare API error.
  Err e401 = errors::HandleAPIError(ctx, Err::Wrap("get user", api401), fallback);
  ASSERT_TRUE(errors::GetError(e401));
  EXPECT_EQ(errors::GetError(e401)->Code, "unauthorized");
  EXPECT_EQ(errors::GetError(e401)->Message, "You're unauthorized make sure you provide valid API key or token.");
  EXPECT_EQ(errors::GetError(e401)->Trace, kRequestTrace);
  EXPECT_EQ(errors::GetError(e401)->Cause.Text(), Err::Wrap("get user", api401).Text());

  // The API's own code is "unknown_error", so "forbidden" must have been derived from the status.
  Err e403 = errors::HandleAPIError(ctx, ApiError{403, "", "unknown_error", {}}, fallback);
  EXPECT_EQ(errors::GetErrorCode(e403), "forbidden");
  EXPECT_EQ(errors::GetError(e403)->Message, "You aren't authorized to perform this operation.");
  EXPECT_EQ(calls, 0);

  Err e404 = errors::HandleAPIError(ctx, ApiError{404, "", "not_found", {}}, fallback);
  EXPECT_EQ(errors::GetErrorCode(e404), "document_not_found");
  EXPECT_EQ(calls, 1);

  // The fallback is asked, which raises the count to 2, and answers null, so the general code and
  // message are used.
  Err e500 = errors::HandleAPIError(ctx, ApiError{500, "", "unknown_error", {}}, fallback);
  EXPECT_EQ(errors::GetErrorCode(e500), "unknown_error");
  EXPECT_EQ(errors::GetError(e500)->Message, "Unfortunately something went wrong.");
  EXPECT_EQ(calls, 2);

  Err plain = Err::New("dial tcp: refused");
  // There is no fallback, no trace in the context and no status in the error; the result is still
  // a structured error, with the original kept as its cause.
  Err ep = errors::HandleAPIError(Context(), plain);
  EXPECT_EQ(errors::GetErrorCode(ep), "unknown_error");
  EXPECT_TRUE(errors::GetError(ep)->Trace.Empty());
  EXPECT_TRUE(errors::Is(errors::GetError(ep)->Cause, plain));
}

TEST(ErrorsHandleAPIError, OlderVersionTraceCountsAsAbsent) {
  // The older trace is stored under a different key with a different type. It holds a usable trace
  // ID, so an empty trace in the result shows that it was ignored and not merely blank.
  Context ctx =
      Context().WithValue(tracing::legacy::kTraceContextKey,
                          tracing::legacy::TraceContext{"00", kRequestTrace.TraceID, "1111111111111111", "00"});
  Err e = errors::HandleAPIError(ctx, ApiError{401, "", "unauthorized", {}});
  EXPECT_TRUE(errors::GetError(e)->Trace.Empty());
  EXPECT_EQ(e.Text().substr(0, 3), "<> ");
}

// An error text quotes at most 4 KiB of a body, says how much it left out, and never splits a
// UTF-8 character at the cut.
TEST(ErrorsQuotedBody, LongBodiesAreCutWithANote) {
  const std::string limit(errors::kQuotedBodyBytes, 'a');
  struct Case {
    // A body of exactly the limit passes unchanged. In the row with "é", 4095 letters leave room
    // for one of its two bytes, so both move to the part left out and count with "z" as 3. In the
    // last row 61 MiB is 63963136 bytes, and less 4096 that leaves 63959040.
    std::string body, want;
  } cases[] = {
      {"", ""},
      {"<html>short</html>", "<html>short</html>"},
      {limit, limit},
      {limit + "bcd", limit + "... (3 more bytes)"},
      // "é" (two bytes) across the cut goes whole into the part left out.
      {limit.substr(1) + "\xc3\xa9" + "z", limit.substr(1) + "... (3 more bytes)"},
      {std::string(61 << 20, 'x'), std::string(errors::kQuotedBodyBytes, 'x') + "... (63959040 more bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(errors::QuotedBody(c.body), c.want) << c.body.size();
}

}  // namespace
