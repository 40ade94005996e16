#pragma once
// The Local API's description as the program embeds it, and the operations it names.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "server/embedded_docs.hpp"
#include "support/api_description.hpp"

namespace norvanta::server_test {

inline std::string Described(std::string_view name) {
  auto file = server::EmbeddedDoc(name);
  return file ? std::string(*file) : std::string();
}

// "METHOD /path" with the statuses its responses list.
inline std::map<std::string, std::set<int>> DescribedOperations(const std::string& yaml) {
  return test_support::ReadDescription(yaml).Statuses();
}

}  // namespace norvanta::server_test
