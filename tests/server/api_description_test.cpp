// The built-in API documentation: the description is valid OpenAPI 3.0.2 and names exactly the
// routes of the route table; the viewer script is the pinned package's file, unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "server/api_description.hpp"
#include "server/document_key.hpp"
#include "server/embedded_docs.hpp"
#include "server/routes.hpp"
#include "server/server_test_support.hpp"
#include "support/external_tool.hpp"

namespace norvanta::server_test {
namespace {

using test_support::RunTool;
using test_support::ScratchDir;

TEST(ApiDescription, NamesEveryRouteAndNothingElse) {
  std::set<std::string> routes;
  for (const auto& route : server::RouteTable(false)) {
    routes.insert(std::string(route.method) + " " + std::string(route.pattern));
  }
  const auto described = DescribedOperations(Described("openapi.yaml"));
  for (const auto& route : routes) EXPECT_TRUE(described.contains(route)) << "not described: " << route;
  for (const auto& [operation, statuses] : described) {
    EXPECT_TRUE(routes.contains(operation)) << "not a route: " << operation;
    EXPECT_TRUE(!statuses.empty() && *statuses.begin() >= 200 && *statuses.begin() < 300)
        << operation << " describes no success";
  }
  EXPECT_EQ(routes.size(), 34u);
}

TEST(ApiDescription, IsValidOpenApi) {
  const std::string yaml = Described("openapi.yaml");
  EXPECT_TRUE(yaml.starts_with("openapi: 3.0.2\n"));
  const std::string validator = NORVANTA_OPENAPI_VALIDATOR;
  if (validator.empty()) GTEST_SKIP() << "no OpenAPI validator installed (scripts/setup installs it)";
  ScratchDir dir;
  auto run = RunTool({validator, "validate", dir.Put("openapi.yaml", yaml).string()});
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
}

// The pattern the description gives the named reusable parameter ("" when it gives none).
std::string ParameterPattern(const std::string& yaml, const std::string& parameter) {
  std::istringstream lines(yaml);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "    " + parameter + ":") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (test_support::Indent(line) <= 4) return "";
    const std::size_t at = line.find("pattern: \"");
    if (at != std::string::npos) return line.substr(at + 10, line.rfind('"') - at - 10);
  }
  return "";
}

// The description's "encryption-key" admits exactly what the routes take: a key of 64
// hexadecimal characters, or none (the empty value, for which the route makes a new key); a
// generated caller or a conformance checker that follows it sends nothing a route refuses.
TEST(ApiDescription, TheKeyPatternAdmitsWhatTheRoutesTake) {
  const std::string pattern = ParameterPattern(Described("openapi.yaml"), "encryption_key");
  ASSERT_FALSE(pattern.empty());
  const std::regex described(pattern, std::regex::ECMAScript);
  for (const std::string& key :
       {std::string(), std::string(64, 'a'), std::string(32, '0') + std::string(32, 'F'), std::string("abc"),
        std::string(63, 'a'), std::string(66, 'a'), std::string(64, 'z')}) {
    SCOPED_TRACE("\"" + key + "\"");
    auto request = MakeRequest("POST", "/prepare?encryption-key=" + key);
    Captured captured;
    auto response = CaptureResponse(captured);
    auto taken = server::RequestDocumentKey(*request, *response);
    ASSERT_TRUE(taken) << taken.error().Text();
    EXPECT_EQ(std::regex_match(key, described), taken->has_value()) << captured.status << " " << captured.body;
  }
}

TEST(ApiDescription, TheViewerScriptIsThePinnedPackagesFile) {
  std::ifstream in(NORVANTA_VIEWER_SCRIPT_FILE, std::ios::binary);
  ASSERT_TRUE(in) << NORVANTA_VIEWER_SCRIPT_FILE;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string served = Described("scalar.js");
  EXPECT_EQ(served.size(), 3910662u);
  EXPECT_TRUE(served == file);
  const std::string page = Described("index.html");
  EXPECT_NE(page.find(R"(id="api-reference")"), std::string::npos);
  EXPECT_NE(page.find(R"(data-url="/openapi.yaml")"), std::string::npos);
  // The viewer's own configuration keeps the page from loading anything from elsewhere.
  for (const char* setting : {R"("withDefaultFonts":false)", R"("telemetry":false)", R"("hideClientButton":true)",
                              R"("proxyUrl":"")", R"("agent":{"disabled":true})", R"("mcp":{"disabled":true})"}) {
    EXPECT_NE(page.find(setting), std::string::npos) << setting;
  }
  EXPECT_NE(page.find(R"(<script src="/scalar.js"></script>)"), std::string::npos);
}

}  // namespace
}  // namespace norvanta::server_test
