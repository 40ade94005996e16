#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "platform/context/context.hpp"
#include "platform/http/header.hpp"
#include "platform/logs/context_printing_handler.hpp"
#include "platform/logs/legacy_logger.hpp"
#include "platform/logs/line_sink.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/logs/trace_keys.hpp"
#include "platform/tracing/legacy/trace_context.hpp"
#include "platform/tracing/tracing.hpp"

using namespace norvanta;

namespace {

const std::string kValid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// Captures the default logger's records at debug level, without time.
class CaptureLog {
 public:
  CaptureLog() {
    logs::HandlerOptions opts;
    opts.level = logs::Level::Debug;
    opts.replace_attr = [](const std::vector<std::string>& groups, const logs::Attr& a) -> std::optional<logs::Attr> {
      if (groups.empty() && a.key == "time") return std::nullopt;
      return a;
    };
    logs::SetDefault(logs::Logger(logs::NewContextPrintingHandler(logs::NewTextHandler(out_, opts),
                                                                  {logs::kSpanIDLogKey, logs::kTraceIDLogKey})));
  }
  ~CaptureLog() { logs::ResetDefault(); }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

tracing::HeaderLookup Headers(std::map<std::string, std::string> h) {
  return [h](std::string_view name) -> std::optional<std::string> {
    auto it = h.find(std::string(name));
    if (it == h.end()) return std::nullopt;
    return it->second;
  };
}

bool IsLowerHex(const std::string& s, size_t n) {
  return s.size() == n &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(TracingTraceContext, StringForms) {
  EXPECT_EQ(tracing::TraceContext{}.String(), "");
  EXPECT_EQ((tracing::TraceContext{"", "", "", "01"}).String(), "---01");
  EXPECT_EQ((tracing::TraceContext{"00", "a", "b", "01"}).String(), "00-a-b-01");
}

TEST(TracingUpdate, NewTraceThenRenewals) {
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  auto tc = tracing::GetTraceContext(*ctx);
  EXPECT_EQ(tc.Version, "00");
  EXPECT_EQ(tc.Flags, "00");
  EXPECT_TRUE(IsLowerHex(tc.TraceID, 32));
  EXPECT_TRUE(IsLowerHex(tc.ParentID, 16));
  EXPECT_EQ(*ctx->ValueAs<std::string>(logs::kTraceIDLogKey), tc.TraceID);
  EXPECT_EQ(*ctx->ValueAs<std::string>(logs::kSpanIDLogKey), tc.ParentID);

  // Two renewals of the same context: same trace id, different span ids.
  auto a = tracing::UpdateTraceContext(*ctx);
  auto b = tracing::UpdateTraceContext(*ctx);
  ASSERT_TRUE(a && b);
  auto ta = tracing::GetTraceContext(*a);
  auto tb = tracing::GetTraceContext(*b);
  EXPECT_EQ(ta.TraceID, tc.TraceID);
  EXPECT_EQ(tb.TraceID, tc.TraceID);
  EXPECT_NE(ta.ParentID, tb.ParentID);
  EXPECT_NE(ta.ParentID, tc.ParentID);
  EXPECT_EQ(ta.Flags, tc.Flags);
  // The parent is unchanged; a grandchild keeps the trace.
  EXPECT_EQ(tracing::GetTraceContext(*ctx), tc);
  auto g = tracing::UpdateTraceContext(*a);
  ASSERT_TRUE(g);
  EXPECT_EQ(tracing::GetTraceContext(*g).TraceID, tc.TraceID);
}

TEST(TracingRequest, ValidHeaderIsKeptUnchanged) {
  CaptureLog log;
  auto ctx = tracing::SetTraceContextForRequest(Context(), Headers({{"traceparent", kValid}}));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(tracing::GetTraceParent(*ctx), kValid);
  EXPECT_NE(log.Text().find("msg=\"Got traceparent from request\" span_id=00f067aa0ba902b7 "
                            "trace_id=4bf92f3577b34da6a3ce929d0e0e4736"),
            std::string::npos)
      << log.Text();
  // The first outgoing call renews only the parent id.
  auto call = tracing::UpdateTraceContext(*ctx);
  ASSERT_TRUE(call);
  auto tc = tracing::GetTraceContext(*call);
  EXPECT_EQ(tc.TraceID, "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(tc.Version, "00");
  EXPECT_EQ(tc.Flags, "01");
  EXPECT_NE(tc.ParentID, "00f067aa0ba902b7");
  EXPECT_TRUE(IsLowerHex(tc.ParentID, 16));
}

TEST(TracingRequest, FirstMatchAnywhereAndOddValues) {
  auto ctx = tracing::SetTraceContextForRequest(Context(), Headers({{"traceparent", "xx " + kValid + "-zz"}}));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(tracing::GetTraceParent(*ctx), kValid);
  std::string odd = "ff-00000000000000000000000000000000-00f067aa0ba902b7-01";
  ctx = tracing::SetTraceContextForRequest(Context(), Headers({{"traceparent", odd}}));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(tracing::GetTraceParent(*ctx), odd);
}

TEST(TracingRequest, InvalidOrUpperCaseHeaderStartsNewTrace) {
  for (std::string bad :
       {std::string("00-4BF92F3577B34DA6A3CE929D0E0E4736-00F067AA0BA902B7-01"), std::string("garbage")}) {
    CaptureLog log;
    auto ctx = tracing::SetTraceContextForRequest(Context(), Headers({{"traceparent", bad}}));
    ASSERT_TRUE(ctx);
    auto tc = tracing::GetTraceContext(*ctx);
    EXPECT_EQ(tc.Version, "00");
    EXPECT_EQ(tc.Flags, "00");
    EXPECT_TRUE(IsLowerHex(tc.TraceID, 32));
    EXPECT_NE(tc.TraceID, "4bf92f3577b34da6a3ce929d0e0e4736");
    std::string text = log.Text();
    EXPECT_NE(text.find("level=WARN msg=\"Unable to parse traceparent header, generating new one\" "
                        "error=\"cannot parse traceparent\" traceparent=" +
                        (bad == "garbage" ? bad : bad) + " span_id=<nil> trace_id=<nil>"),
              std::string::npos)
        << text;
  }
}

TEST(TracingRequest, MissingHeaderStartsNewTrace) {
  // Absent, or present with an empty value: both are "no traceparent", not a parse failure.
  for (const auto& headers :
       {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"traceparent", ""}}}) {
    CaptureLog log;
    auto ctx = tracing::SetTraceContextForRequest(Context(), Headers(headers));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(tracing::GetTraceContext(*ctx).Version, "00");
    EXPECT_NE(log.Text().find("level=DEBUG msg=\"No traceparent in request, generating new one\""), std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("WARN"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("msg=\"Updated trace context\""), std::string::npos);
  }
}

struct FakeRequest {
  Context ctx;
  std::map<std::string, std::string> headers;
  norvanta::Context context() const { return ctx; }
  FakeRequest WithContext(norvanta::Context c) const {
    FakeRequest r = *this;
    r.ctx = std::move(c);
    return r;
  }
  std::optional<std::string> Header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

TEST(TracingRequest, RequestTypeOverloadReturnsCopy) {
  FakeRequest req{Context(), {{"traceparent", kValid}}};
  auto out = tracing::SetTraceContextForRequest(req);
  ASSERT_TRUE(out);
  EXPECT_EQ(tracing::GetTraceParent(out->ctx), kValid);
  EXPECT_EQ(tracing::GetTraceParent(req.ctx), "");
}

TEST(TracingInject, SetsOrLeavesHeader) {
  http::Header h;
  h.Set("traceparent", "old");
  tracing::InjectTracingHeaders(Context(), h);
  EXPECT_EQ(h.Get("traceparent"), "old");
  auto ctx = tracing::SetTraceContextForRequest(Context(), Headers({{"traceparent", kValid}}));
  tracing::InjectTracingHeaders(*ctx, h);
  EXPECT_EQ(h.Values("traceparent"), std::vector<std::string>{kValid});

  std::map<std::string, std::string> m;
  tracing::InjectTracingHeaders(Context(), [&](std::string_view n, const std::string& v) { m[std::string(n)] = v; });
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(tracing::GetTraceParent(Context()), "");
}

TEST(TracingVersions, EachSeesTheOtherAsAbsent) {
  auto current = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(current);
  EXPECT_TRUE(tracing::legacy::GetTraceContext(*current).Empty());
  EXPECT_EQ(tracing::legacy::GetTraceParent(*current), "");

  std::ostringstream sink;
  logs::SetLineSinkOutput(&sink);
  auto old = tracing::legacy::UpdateTraceContext(*current);
  logs::SetLineSinkOutput(nullptr);
  ASSERT_TRUE(old);
  auto ltc = tracing::legacy::GetTraceContext(*old);
  EXPECT_NE(ltc.TraceID, tracing::GetTraceContext(*current).TraceID);  // a new trace
  EXPECT_EQ(ltc.Version, "00");
  // The current version now sees the legacy value under "trace_context" as absent.
  EXPECT_TRUE(tracing::GetTraceContext(*old).Empty());
  EXPECT_NE(sink.str().find("[DEBUG] ["), std::string::npos);
  EXPECT_NE(sink.str().find(" Updated trace context]\n"), std::string::npos);
  auto info = tracing::legacy::GetLoggingInformation(*old);
  EXPECT_EQ(info["traceId"], ltc.TraceID);
  EXPECT_EQ(info["parentId"], ltc.ParentID);
  EXPECT_TRUE(tracing::legacy::GetLoggingInformation(*current).empty());

  http::Header h;
  tracing::legacy::InjectTracingHeaders(*old, h);
  EXPECT_EQ(h.Get("traceparent"), ltc.String());
}

TEST(TracingVersions, LegacyKeepsExistingInformation) {
  Context base =
      Context().WithValue(tracing::legacy::kLoggingInformationKey, tracing::legacy::LoggingInformation{{"user", "u1"}});
  std::ostringstream sink;
  logs::SetLineSinkOutput(&sink);
  auto a = tracing::legacy::UpdateTraceContext(base);
  auto b = tracing::legacy::UpdateTraceContext(*a);
  logs::SetLineSinkOutput(nullptr);
  ASSERT_TRUE(a && b);
  auto ia = tracing::legacy::GetLoggingInformation(*a);
  EXPECT_EQ(ia["user"], "u1");
  EXPECT_EQ(tracing::legacy::GetLoggingInformation(base).size(), 1u);
  EXPECT_EQ(tracing::legacy::GetTraceContext(*b).TraceID, tracing::legacy::GetTraceContext(*a).TraceID);
  EXPECT_NE(tracing::legacy::GetTraceContext(*b).ParentID, tracing::legacy::GetTraceContext(*a).ParentID);
}

}  // namespace
