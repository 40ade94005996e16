#pragma once
// The process environment as start-up reads it, so that tests can hand in their own.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvanta::cli {

class Environment {
 public:
  // The variables of this process.
  static Environment Process();
  // Only the given variables.
  explicit Environment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)), process_(false) {}

  // The variable's value; "" when it is unset.
  std::string Get(std::string_view name) const;
  // Whether the variable is set at all (possibly to the empty text).
  bool Has(std::string_view name) const;

 private:
  Environment() = default;
  std::map<std::string, std::string, std::less<>> values_;
  bool process_ = true;
};

}  // namespace norvanta::cli
