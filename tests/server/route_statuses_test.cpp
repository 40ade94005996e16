// Every status a route answers is one its description lists, and so is the content type of every
// answer with a body where the description gives that answer's content. Each route of the table
// is called with no body, a JSON body and a PDF (and the query values the routes ask for: a
// signer's address, a request link), while the service answers its calls in turn with success,
// each refusal or failure it may give (400, 401, 403, 404, 409, 413, 422, 429, 500, 502, 503) and
// a refused configuration fetch; every status that comes back must stand among the route's
// described responses, where the routes that pass the service's status on describe it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/urls/url.hpp"
#include "server/api_description.hpp"
#include "server/route_fixture.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

// The route's pattern with each parameter filled in.
std::string Filled(std::string_view pattern) {
  std::string out;
  bool in_parameter = false;
  for (char c : pattern) {
    if (c == ':') {
      in_parameter = true;
      out += "p1";
    } else if (c == '/') {
      in_parameter = false;
      out += c;
    } else if (!in_parameter) {
      out += c;
    }
  }
  return out;
}

TEST_F(LocalApiRoutes, EveryStatusARouteAnswersIsDescribed) {
  const test_support::Description described = test_support::ReadDescription(Described("openapi.yaml"));
  struct Scenario {
    const char* name;
    int service_status;   // what every service call answers
    bool config_refused;  // the configuration fetch answers it too
  };
  const std::vector<Scenario> scenarios = {{"success", 200, false},
                                           {"400", 400, false},
                                           {"401", 401, false},
                                           {"403", 403, false},
                                           {"404", 404, false},
                                           {"409", 409, false},
                                           {"413", 413, false},
                                           {"422", 422, false},
                                           {"429", 429, false},
                                           {"500", 500, false},
                                           {"502", 502, false},
                                           {"503", 503, false},
                                           {"configuration 401", 401, true}};
  struct Body {
    std::string type;  // "": no body
    std::string bytes;
  };
  const std::vector<Body> bodies = {
      {"", ""}, {"application/json", R"({"url":"x","file_ids":["f1"]})"}, {"application/pdf", SmallPdf()}};
  const std::string query =
      "?email=a%40example.com&request_url=" + urls::QueryEscape(kAppDomain + "/sign?signatureRequestID=sr-9");
  const http::Client client;
  std::map<std::string, std::set<std::pair<int, std::string>>> answered;  // status, content type
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    const std::string body = scenario.service_status == 200 ? "{}" : R"({"message":"refused"})";
    for (Base base : {Base::Api, Base::Identity, Base::OneShot, Base::Store, Base::ShortLinks}) {
      fake.On(base, "*", "*", Answer::Json(scenario.service_status, body));
    }
    if (!scenario.config_refused) {
      fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{}})"));
      fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"email":"requester@example.com"})"));
    }
    for (const server::RouteEntry& route : server::RouteTable(false)) {
      const std::string operation = std::string(route.method) + " " + std::string(route.pattern);
      for (const Body& b : bodies) {
        if (route.method == "GET" && !b.type.empty()) continue;
        http::Request request;
        request.method = std::string(route.method);
        request.url = server->Url(Filled(route.pattern) + query);
        if (!b.type.empty()) request.header.Set("Content-Type", b.type);
        request.body = b.bytes;
        auto run = client.Do(std::move(request));
        ASSERT_TRUE(run) << operation << ": " << run.error().Text();
        std::string type = run->body.empty() ? "" : run->header.Get("Content-Type");
        type = type.substr(0, type.find(';'));
        answered[operation].insert({run->status, type.substr(0, type.find_last_not_of(" \t") + 1)});
      }
    }
  }
  for (const auto& [operation, answers] : answered) {
    ASSERT_TRUE(described.operations.contains(operation)) << operation;
    for (const auto& [status, type] : answers) {
      const std::set<std::string>* response = described.Response(operation, status);
      if (response == nullptr) {
        ADD_FAILURE() << operation << " answers " << status << ", not described";
        continue;
      }
      EXPECT_TRUE(type.empty() || response->empty() || response->contains(type))
          << operation << " answers " << status << " with " << type << ", not described";
    }
  }
}

// Uploads that are no PDF at all are the caller's fault, however many there are: 400, never 500.
TEST_F(LocalApiRoutes, RequestUploadsThatAreNoPdfAreBadRequests) {
  auto multipart = [](int parts, const std::string& content) {
    std::string body;
    for (int i = 0; i < parts; ++i) {
      body += "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"f" + std::to_string(i) +
              ".pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n";
    }
    return body + "--b--\r\n";
  };
  struct Case {
    std::string name, body;
  };
  const std::vector<Case> cases = {{"ten thousand empty parts", multipart(10000, "")},
                                   {"one part that is text", multipart(1, "hello, this is no document")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurlRun run = Call("POST", "/request?encryption-key=" + std::string(64, '0'),
                       {"Content-Type: multipart/form-data; boundary=b"}, c.body);
    EXPECT_EQ(run.status, 400) << run.body.substr(0, 300);
    EXPECT_NE(run.body.find("not a PDF document"), std::string::npos) << run.body.substr(0, 300);
  }
  EXPECT_TRUE(requests.Created().empty());
}

}  // namespace
}  // namespace norvanta::server_test
