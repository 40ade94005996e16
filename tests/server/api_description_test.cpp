// The built-in API documentation: the description is valid OpenAPI 3.0.2 and names exactly the
// routes of the route table; the viewer script is the pinned package's file, unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "server/embedded_docs.hpp"
#include "server/routes.hpp"
#include "support/external_tool.hpp"

namespace norvanta::server_test {
namespace {

using test_support::RunTool;
using test_support::ScratchDir;

std::string Described(std::string_view name) {
  auto file = server::EmbeddedDoc(name);
  EXPECT_TRUE(file.has_value()) << name;
  return file ? std::string(*file) : std::string();
}

// "METHOD /path" of every operation under "paths:", path parameters written ":name".
std::set<std::string> DescribedOperations(const std::string& yaml) {
  std::set<std::string> operations;
  std::istringstream lines(yaml);
  std::string line, path;
  bool in_paths = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      in_paths = line == "paths:";
      continue;
    }
    if (!in_paths) continue;
    if (line.starts_with("  /") && line.ends_with(":")) {
      path = line.substr(2, line.size() - 3);
      std::string routed;
      for (char c : path) {
        if (c == '{')
          routed += ':';
        else if (c != '}')
          routed += c;
      }
      path = routed;
      continue;
    }
    for (const char* method : {"get", "post", "put", "delete", "patch"}) {
      if (line == std::string("    ") + method + ":") {
        std::string upper(method);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        operations.insert(upper + " " + path);
      }
    }
  }
  return operations;
}

TEST(ApiDescription, NamesEveryRouteAndNothingElse) {
  std::set<std::string> routes;
  for (const auto& route : server::RouteTable(false)) {
    routes.insert(std::string(route.method) + " " + std::string(route.pattern));
  }
  const auto described = DescribedOperations(Described("openapi.yaml"));
  for (const auto& route : routes) EXPECT_TRUE(described.contains(route)) << "not described: " << route;
  for (const auto& operation : described) EXPECT_TRUE(routes.contains(operation)) << "not a route: " << operation;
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

TEST(ApiDescription, TheViewerScriptIsThePinnedPackagesFile) {
  std::ifstream in(NORVANTA_VIEWER_SCRIPT_FILE, std::ios::binary);
  ASSERT_TRUE(in) << NORVANTA_VIEWER_SCRIPT_FILE;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string served = Described("scalar.js");
  EXPECT_EQ(served.size(), 3910662u);
  EXPECT_TRUE(served == file);
  const std::string page = Described("index.html");
  EXPECT_NE(page.find(R"(<script id="api-reference" data-url="/openapi.yaml"></script>)"), std::string::npos);
  EXPECT_NE(page.find(R"(<script src="/scalar.js"></script>)"), std::string::npos);
}

}  // namespace
}  // namespace norvanta::server_test
