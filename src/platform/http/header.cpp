#include "platform/http/header.hpp"

#include <algorithm>

#include "platform/strings/ascii_case.hpp"

namespace norvanta::http {

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (strings::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (strings::EqualFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return strings::EqualFoldAscii(f.first, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return strings::EqualFoldAscii(f.first, name); });
}

}  // namespace norvanta::http
