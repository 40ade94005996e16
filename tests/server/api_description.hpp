#pragma once
// The operations the Local API's description names, read off its YAML text: "METHOD /path"
// (path parameters written ":name", as the route table writes them) with the statuses its
// responses list.
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "server/embedded_docs.hpp"

namespace norvanta::server_test {

inline std::string Described(std::string_view name) {
  auto file = server::EmbeddedDoc(name);
  return file ? std::string(*file) : std::string();
}

inline std::map<std::string, std::set<int>> DescribedOperations(const std::string& yaml) {
  std::map<std::string, std::set<int>> operations;
  std::istringstream lines(yaml);
  std::string line, path, operation;
  bool in_paths = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      in_paths = line == "paths:";
      continue;
    }
    if (!in_paths) continue;
    if (line.starts_with("  /") && line.ends_with(":")) {
      path.clear();
      for (char c : line.substr(2, line.size() - 3)) {
        if (c == '{') {
          path += ':';
        } else if (c != '}') {
          path += c;
        }
      }
      continue;
    }
    for (const char* method : {"get", "post", "put", "delete", "patch"}) {
      if (line == std::string("    ") + method + ":") {
        std::string upper(method);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        operation = upper + " " + path;
        operations[operation];
      }
    }
    // A status under the operation's responses: `        "400":`.
    if (line.size() == 14 && line.starts_with("        \"") && line.ends_with("\":") && !operation.empty()) {
      operations[operation].insert(std::stoi(line.substr(9, 3)));
    }
  }
  return operations;
}

}  // namespace norvanta::server_test
