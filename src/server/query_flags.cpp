/*
 * Each function compares one parameter's text with a fixed word, so an absent parameter or "1" is
 * false for the first two and true for the last.
 */
#include "server/query_flags.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace norvanta::server {

bool QueryExactlyTrue(const Request& request, std::string_view name) { return request.QueryParam(name) == "true"; }

bool QueryTrueAnyCase(const Request& request, std::string_view name) {
  std::string value = request.QueryParam(name);
  std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "true";
}

bool QueryNotExactlyFalse(const Request& request, std::string_view name) { return request.QueryParam(name) != "false"; }

}  // namespace norvanta::server
