#pragma once
// The operations the Local API's description names, read off its YAML text: "METHOD /path"
// (path parameters written ":name", as the route table writes them) with the statuses its
// responses list and, for each, the content types it describes (none: no body is described).
// A response given by reference ($ref to components/responses) takes that response's types. A
// range of statuses ("4XX") is kept under the negative of its class (-4) and covers every status
// of the class that is not listed itself.
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace norvanta::test_support {

// Content types by status.
using DescribedResponses = std::map<int, std::set<std::string>>;

struct Description {
  std::map<std::string, DescribedResponses> operations;

  // The statuses each operation lists itself (not its ranges).
  std::map<std::string, std::set<int>> Statuses() const {
    std::map<std::string, std::set<int>> out;
    for (const auto& [operation, responses] : operations) {
      auto& statuses = out[operation];
      for (const auto& [status, types] : responses) {
        if (status > 0) statuses.insert(status);
      }
    }
    return out;
  }

  // The content types of the response that describes `status` for `operation`: its own, else its
  // class's range; null when neither is described.
  const std::set<std::string>* Response(const std::string& operation, int status) const {
    const auto found = operations.find(operation);
    if (found == operations.end()) return nullptr;
    for (const int key : {status, -(status / 100)}) {
      if (const auto response = found->second.find(key); response != found->second.end()) return &response->second;
    }
    return nullptr;
  }

  // The operation a request of `method` on `path` (no query) reaches: "" when none does.
  std::string OperationOf(std::string_view method, std::string_view path) const {
    for (const auto& [operation, responses] : operations) {
      const std::size_t space = operation.find(' ');
      if (operation.substr(0, space) != method) continue;
      if (PathMatches(std::string_view(operation).substr(space + 1), path)) return operation;
    }
    return "";
  }

 private:
  static bool PathMatches(std::string_view pattern, std::string_view path) {
    while (!pattern.empty() && !path.empty()) {
      const std::size_t p = pattern.find('/', 1), q = path.find('/', 1);
      const std::string_view segment = pattern.substr(0, p), given = path.substr(0, q);
      if (segment.size() < 2 || segment[1] != ':') {
        if (segment != given) return false;
      } else if (given.size() < 2) {
        return false;
      }
      pattern = p == std::string_view::npos ? std::string_view() : pattern.substr(p);
      path = q == std::string_view::npos ? std::string_view() : path.substr(q);
    }
    return pattern.empty() && path.empty();
  }
};

inline std::size_t Indent(const std::string& line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at == std::string::npos ? line.size() : at;
}

inline Description ReadDescription(const std::string& yaml) {
  Description description;
  // Shared responses, first: the content types of each.
  std::map<std::string, std::set<std::string>> shared;
  {
    std::istringstream lines(yaml);
    std::string line, section, name;
    bool in_components = false, in_content = false;
    while (std::getline(lines, line)) {
      if (!line.empty() && line[0] != ' ') {
        in_components = line == "components:";
        continue;
      }
      if (!in_components || line.empty()) continue;
      const std::size_t indent = Indent(line);
      if (indent == 2) section = line.substr(2);
      if (section != "responses:") continue;
      if (indent == 4) {
        name = line.substr(4, line.size() - 5);
        shared[name];
        in_content = false;
      } else if (indent == 6) {
        in_content = line == "      content:";
      } else if (indent == 8 && in_content && line.back() == ':') {
        shared[name].insert(line.substr(8, line.size() - 9));
      }
    }
  }
  std::istringstream lines(yaml);
  std::string line, path, operation;
  int status = 0;
  bool in_paths = false, in_responses = false, in_content = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      in_paths = line == "paths:";
      continue;
    }
    if (!in_paths || line.empty()) continue;
    const std::size_t indent = Indent(line);
    if (indent == 2 && line.starts_with("  /") && line.ends_with(":")) {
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
    if (indent == 4) {
      operation.clear();
      for (const char* method : {"get", "post", "put", "delete", "patch"}) {
        if (line == std::string("    ") + method + ":") {
          std::string upper(method);
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          operation = upper + " " + path;
          description.operations[operation];
        }
      }
      continue;
    }
    if (operation.empty()) continue;
    if (indent == 6) {
      in_responses = line == "      responses:";
      continue;
    }
    if (!in_responses) continue;
    // A status: `        "400":` (or a range, `        "4XX":`); then its reference or its content's types.
    if (indent == 8 && line.size() == 14 && line[8] == '"' && line.ends_with("\":")) {
      status = line.substr(10, 2) == "XX" ? -(line[9] - '0') : std::stoi(line.substr(9, 3));
      description.operations[operation][status];
      in_content = false;
    } else if (indent == 10 && line.starts_with("          $ref: \"#/components/responses/")) {
      const std::string name = line.substr(40, line.size() - 41);
      description.operations[operation][status] = shared[name];
    } else if (indent == 10) {
      in_content = line == "          content:";
    } else if (indent == 12 && in_content && line.back() == ':') {
      description.operations[operation][status].insert(line.substr(12, line.size() - 13));
    }
  }
  return description;
}

}  // namespace norvanta::test_support
