// The Local API's route table, driven without a connection. The input is "method\ntarget\nid":
// the request is served as given; and a path built with the id escaped in two ":param"
// segments reaches its route with the id as both parameters, unless a fixed segment fits.
#include "server/router.hpp"
#include "fuzz_support.hpp"
#include "platform/urls/url.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace {

using namespace norvanta;

// Throws the answer away and reports success at each step, so serving never fails on account of
// the sink. Only the route reached matters here.
class NullSink : public server::ResponseSink {
 public:
  Status Begin(int, const http::Header&, std::optional<std::uint64_t>) override { return {}; }
  Status Write(const char*, std::size_t) override { return {}; }
  Status Finish() override { return {}; }
  void Abort() override {}
};

// What the handler that ran saw. An empty pattern means that no handler ran, since each registered
// pattern is non-empty.
struct Reached {
  std::string pattern;
  std::string id, version;
};

// The handlers keep a reference to the caller's record, so that record must outlive the router
// returned here.
server::Router MakeRouter(Reached& reached) {
  server::Router router;
  // The parameter routes are added before the fixed ones they overlap, so a fixed segment cannot
  // win merely by being registered first.
  for (const auto& [method, pattern] : std::initializer_list<std::pair<const char*, const char*>>{
           {"GET", "/documents/:id"},
           {"GET", "/documents/latest"},
           {"POST", "/documents/:id"},
           {"GET", "/documents/:id/versions/:version"},
           {"GET", "/documents/:id/versions/latest"},
           {"DELETE", "/documents/:id/versions/:version"},
           {"GET", "/:any"},
       }) {
    router.Add(method, pattern, [&reached, pattern](server::Request& request, server::Response&) -> Status {
      reached = Reached{pattern, request.Param("id"), request.Param("version")};
      return {};
    });
  }
  return router;
}

// The record is declared before the router and so is destroyed after it, which keeps the handlers'
// reference valid while the request is served.
Reached Serve(std::string method, std::string target) {
  Reached reached;
  const server::Router router = MakeRouter(reached);
  server::Request request(server::RequestLine{std::move(method), std::move(target), "127.0.0.1:1"}, http::Header(),
                          nullptr, 0, 1024);
  server::Response response(std::make_unique<NullSink>(), false);
  (void)router.Serve(request, response);
  return reached;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  (void)Serve(std::string(fields[0]), std::string(fields[1]));

  const std::string id(fields[2]);
  const std::string escaped = urls::PathEscape(id);
  // An empty id gives "/documents//versions/", which must still reach the two-parameter route with
  // both parameters empty.
  const Reached reached = Serve("GET", "/documents/" + escaped + "/versions/" + escaped);
  // Only the last segment has a fixed rival in the table. With "latest" the middle segment is
  // still read as the id, so the id check below the branches holds for both, while version is
  // checked only where the pattern has it.
  if (id == "latest") {
    fuzz::Require(reached.pattern == "/documents/:id/versions/latest", "a fixed segment wins", escaped);
  } else {
    fuzz::Require(reached.pattern == "/documents/:id/versions/:version", "a path reaches its route", escaped);
    fuzz::Require(reached.version == id, "a parameter is its segment unescaped", escaped);
  }
  fuzz::Require(reached.id == id, "a parameter is its segment unescaped", escaped);
  return 0;
}
