// Routing of the Local API over a real listener: fixed paths before parameters, the framework's
// 404, 405 and OPTIONS answers, the documentation files, the route table and its switch.
#include <gtest/gtest.h>

#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/docs.hpp"
#include "server/embedded_docs.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "server/server_test_support.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;

// The handlers echo their route's name and parameter, so the body alone tells which pattern
// matched. The patterns overlap on purpose: "list" also fits :id, and /a/b/c fits both /a routes.
server::Router ProcessRouter() {
  server::Router router;
  router.Add("GET", "/signing-process/list", [](Request&, Response& res) { return server::Text(res, 200, "list"); });
  router.Add("GET", "/signing-process/:id",
             [](Request& req, Response& res) { return server::Text(res, 200, "get " + req.Param("id")); });
  router.Add("POST", "/signing-process/:id/cancel",
             [](Request& req, Response& res) { return server::Text(res, 200, "cancel " + req.Param("id")); });
  router.Add("GET", "/a/:x/c",
             [](Request& req, Response& res) { return server::Text(res, 200, "x=" + req.Param("x")); });
  // Added after /a/:x/c, yet it must win for /a/b/c: the fixed "b" is met before the other
  // pattern's fixed "c", so the answer is "y=c". For /a/z/c only the other pattern fits, which
  // gives "x=z".
  router.Add("GET", "/a/b/:y",
             [](Request& req, Response& res) { return server::Text(res, 200, "y=" + req.Param("y")); });
  // The fallback takes the GET paths that no route matches. That is why an unmatched GET ends in
  // 404, while an unmatched POST gets 405 with GET among the allowed methods.
  router.SetFallback(server::ServeDocs);
  return router;
}

// The Local API's router for the options; fails the test when it cannot be built.
server::Router Routed(const server::ServerOptions& options) {
  // A failed build is recorded without ending the test, because a fatal assertion cannot be used
  // in a function that returns a value. The caller then gets an empty router, and the failed
  // result is never dereferenced.
  auto router = server::NewRouter(options);
  EXPECT_TRUE(router) << router.error().Text();
  return router ? std::move(*router) : server::Router();
}

TEST(Routing, FixedSegmentsWinOverParametersAndTheFrameworkAnswersTheRest) {
  TestServer server(ProcessRouter());
  struct Case {
    std::string method, target;
    int status;
    std::string body, allow;
  };
  // The rows also fix how a target is read: %20 reaches the handler as a space, the query takes no
  // part in matching, and a trailing slash makes another path. "pretty" indents the error JSON.
  // The cancel path exists for POST only, so GET falls through to the documentation's 404, whereas
  // DELETE is refused with 405 and an Allow header that names POST and not GET.
  const std::vector<Case> cases = {
      {"GET", "/signing-process/list", 200, "list", ""},
      {"GET", "/signing-process/p-17", 200, "get p-17", ""},
      {"GET", "/signing-process/a%20b?pretty", 200, "get a b", ""},
      {"POST", "/signing-process/p-17/cancel", 200, "cancel p-17", ""},
      {"GET", "/a/b/c", 200, "y=c", ""},
      {"GET", "/a/z/c", 200, "x=z", ""},
      // A GET path without a GET route belongs to the documentation files.
      {"GET", "/nothing-here", 404, "{\"message\":\"Not Found\"}\n", ""},
      {"GET", "/signing-process/p-17/cancel", 404, "{\"message\":\"Not Found\"}\n", ""},
      {"GET", "/signing-process/list/", 404, "{\"message\":\"Not Found\"}\n", ""},
      {"POST", "/nothing-here", 405, "{\"message\":\"Method Not Allowed\"}\n", "OPTIONS, GET"},
      {"POST", "/signing-process/list", 405, "{\"message\":\"Method Not Allowed\"}\n", "OPTIONS, GET"},
      {"DELETE", "/signing-process/p-17/cancel", 405, "{\"message\":\"Method Not Allowed\"}\n", "OPTIONS, POST"},
      {"OPTIONS", "/signing-process/p-17/cancel", 204, "", "OPTIONS, POST"},
      {"OPTIONS", "/nothing-here", 204, "", "OPTIONS, GET"},
      {"GET", "/nothing-here?pretty", 404, "{\n  \"message\": \"Not Found\"\n}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    CurlRun run = Curl({"-X", c.method, server.Url(c.target)});
    // Without a completed exchange the status, body and headers mean nothing, so the test stops
    // here with curl's own message.
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.body, c.body);
    EXPECT_EQ(run.Header("Allow"), c.allow);
    if (c.body.starts_with("{")) {
      EXPECT_EQ(run.Header("Content-Type"), "application/json");
    }
  }
  // HEAD has no route of its own: the status alone.
  CurlRun head = Curl({"-I", server.Url("/signing-process/list")});
  // The path has a GET route, but HEAD is not answered through it.
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.body, "");
}

TEST(Routing, DocumentationFilesAnswerTheirGetPaths) {
  TestServer server(ProcessRouter());
  struct Case {
    std::string target, file, type;
  };
  const std::vector<Case> cases = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/openapi.yaml", "openapi.yaml", "application/yaml"},
      {"/scalar.js", "scalar.js", "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CurlRun run = Curl({server.Url(c.target)});
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, 200);
    EXPECT_EQ(run.Header("Content-Type"), c.type);
    auto file = server::EmbeddedDoc(c.file);
    ASSERT_TRUE(file);
    // An empty embedded file would equal an empty body and let the comparison below pass for
    // nothing.
    EXPECT_FALSE(file->empty());
    EXPECT_EQ(run.body, *file);
  }
  // The page fetches the description by this absolute path, so the path served above and the one
  // written in the page have to change together.
  EXPECT_NE(server::EmbeddedDoc("index.html")->find("data-url=\"/openapi.yaml\""), std::string_view::npos);
  // A folder prefix, a shortened name and an encoded slash after ".." must each miss: only the
  // exact names are served.
  for (const char* target : {"/docs/index.html", "/index.htm", "/..%2Fopenapi.yaml"}) {
    EXPECT_EQ(Curl({server.Url(target)}).status, 404) << target;
  }
}

TEST(Routing, TheRouteTableHoldsItsRoutesInOrderAndPrescriptionsOnlyWhenSwitchedOn) {
  server::ServerOptions off;
  auto routes = Routed(off).Routes();
  // The positions checked below depend on the table's order, so a route added or moved shifts them
  // and the count.
  ASSERT_EQ(routes.size(), 34u);
  EXPECT_EQ(routes.front().method + " " + routes.front().pattern, "GET /health");
  EXPECT_EQ(routes[14].method + " " + routes[14].pattern, "POST /request");
  EXPECT_EQ(routes[30].method + " " + routes[30].pattern, "GET /signing-process/:id");
  EXPECT_EQ(routes.back().method + " " + routes.back().pattern, "POST /org/process-reminder");
  for (const auto& r : routes) EXPECT_FALSE(r.pattern.starts_with("/ePrescription")) << r.pattern;

  server::ServerOptions on;
  on.EPrescriptionEnabled = true;
  auto with = Routed(on).Routes();
  // The switch appends seven routes, 34 + 7 = 41, and leaves the others in place; the first
  // prescription route therefore stands at index 34.
  ASSERT_EQ(with.size(), 41u);
  EXPECT_EQ(with[34].method + " " + with[34].pattern, "POST /ePrescription/create");
  EXPECT_EQ(with.back().method + " " + with.back().pattern, "POST /ePrescription/dispense/:id");

  // Without the switch the prescription paths are not routes at all.
  TestServer without(Routed(off), off);
  // 405 and not 404, since an unknown path still belongs to the GET fallback.
  EXPECT_EQ(Curl({"-X", "POST", without.Url("/ePrescription/create")}).status, 405);
  TestServer with_switch(Routed(on), on);
  LogCapture log;
  CurlRun run = Curl({"-X", "POST", with_switch.Url("/ePrescription/cancel/rx1/event/ev2?key=secret-value")});
  // The handler's own outcome is left open. An unmatched POST would give 405, so any status but
  // these two shows that the route was reached.
  EXPECT_NE(run.status, 405);
  EXPECT_NE(run.status, 404);
  EXPECT_EQ(log.Text().find("secret-value"), std::string::npos) << "the query reached the log";
}

// Every route has its handler: a table naming one that no area gives stops the start-up, and
// nothing is registered.
TEST(Routing, ARouteWithoutItsHandlerStopsTheStartUp) {
  for (bool prescriptions : {false, true}) {
    server::ServerOptions options;
    options.EPrescriptionEnabled = prescriptions;
    EXPECT_TRUE(server::NewRouter(options)) << prescriptions;
  }
  auto factory = server::ServiceFactory::New(operations::RunSettings{});
  ASSERT_TRUE(factory);
  server::HandlerSet handlers = server::NewHandlerSet(*factory);
  // The count proves that the name was really in the set, so the refusal below comes from its
  // removal.
  ASSERT_EQ(handlers.erase("eRxCancel"), 1u);
  server::Router router;
  // The gap does no harm while the prescription routes are off: only handlers of routes being
  // registered are required.
  EXPECT_TRUE(server::RegisterRoutes(router, false, handlers));
  server::Router with_prescriptions;
  auto refused = server::RegisterRoutes(with_prescriptions, true, handlers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the route POST /ePrescription/cancel/:id/event/:eventID has no handler eRxCancel");
  // The other routes have their handlers, but none of them is kept: registration is all or
  // nothing.
  EXPECT_TRUE(with_prescriptions.Routes().empty());
}

TEST(Routing, EveryAnswerCarriesTheTraceContextContinuingTheCallersTrace) {
  server::ServerOptions options;
  TestServer server(Routed(options), options);
  // The second field is the trace ID, the value that a call without this header must not come back
  // with.
  const std::string incoming = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  // The targets cover a documentation file, an unknown path and routes, each with GET and POST, so
  // 404 and 405 answers must carry the header too.
  for (const char* target : {"/", "/nothing-here", "/sign", "/signing-process/list"}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      CurlRun fresh = Curl({"-X", method, server.Url(target)});
      auto tc = tracing::ParseTraceParent(fresh.Header("traceparent"));
      ASSERT_TRUE(tc) << fresh.headers;
      EXPECT_NE(tc->TraceID, "0af7651916cd43dd8448eb211c80319c");

      CurlRun continued = Curl({"-X", method, "-H", "traceparent: " + incoming, server.Url(target)});
      // A valid incoming header comes back unchanged, its parent field included.
      EXPECT_EQ(continued.Header("traceparent"), incoming);

      // A header that cannot be parsed is no error for the caller: the answer carries a
      // well-formed one in its place.
      CurlRun garbled = Curl({"-X", method, "-H", "traceparent: not-a-trace", server.Url(target)});
      EXPECT_TRUE(tracing::ParseTraceParent(garbled.Header("traceparent"))) << garbled.headers;
    }
  }
}

}  // namespace
}  // namespace norvanta::server_test
