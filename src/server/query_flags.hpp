#pragma once
// How Local API routes read switches from the query: each reads the parameter's first value
// ("" when absent).
#include <string_view>

#include "server/request.hpp"

namespace norvanta::server {

// True only for exactly "true".
bool QueryExactlyTrue(const Request& request, std::string_view name);
// True for "true" in any mix of upper and lower case.
bool QueryTrueAnyCase(const Request& request, std::string_view name);
// True unless the value is exactly "false".
bool QueryNotExactlyFalse(const Request& request, std::string_view name);

}  // namespace norvanta::server
