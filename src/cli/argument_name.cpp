/*
 * Derives names from command arguments and joins them into output paths by text handling alone,
 * without looking at the file system. Both name functions first pass the argument through
 * WithoutQueryAndFragment, so a "/" inside a web address's query cannot be taken for a path
 * separator.
 */
#include "cli/argument_name.hpp"

#include <vector>

#include "platform/urls/url.hpp"

namespace norvanta::cli {

std::string WithoutQueryAndFragment(std::string_view argument) {
  auto url = urls::ParseURL(argument);
  // Without both scheme and host, "?" and "#" count as part of a local name: "a/b?c" stays whole.
  if (!url || url->scheme.empty() || url->host.empty()) return std::string(argument);
  return std::string(argument.substr(0, argument.find_first_of("?#")));
}

std::string ArgumentFileName(std::string_view argument) {
  std::string name = WithoutQueryAndFragment(argument);
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ArgumentLastElement(std::string_view argument) {
  std::string path = WithoutQueryAndFragment(argument);
  // Answered early because back() below needs a non-empty string.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinClean(std::string_view dir, std::string_view element) {
  std::string joined = std::string(dir) + "/" + std::string(element);
  const bool rooted = joined.starts_with('/');
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    std::string part = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // "out" with "a/../b" gives "out/b". A ".." with nothing left to remove is dropped in a
      // rooted path but kept in a relative one, so "../x" survives.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

}  // namespace norvanta::cli
