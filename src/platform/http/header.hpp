#pragma once
// HTTP header fields: an ordered list of name/value pairs whose names compare without regard
// to letter case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvanta::http {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, empty when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// The answer's "Retry-After" as it may be passed on: a delay in seconds or a date in the form
// HTTP writes it ("Sun, 06 Nov 1994 08:49:37 GMT"); "" when there is none, or it is neither.
std::string RetryAfter(const Header& header);

}  // namespace norvanta::http
