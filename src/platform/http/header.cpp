/*
 * Keeps header fields in a flat list searched from the front, so repeated fields and their order
 * survive. Lookups and removal share one ASCII case-insensitive comparison, while names stay
 * stored as they were spelled. RetryAfter builds on Get and lets a value through only if its shape
 * is recognised.
 */
#include "platform/http/header.hpp"

#include <algorithm>

#include "platform/strings/ascii_case.hpp"
#include "platform/strings/blanks.hpp"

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

// The field moves to the end of the list and takes the new spelling: A, B after setting "a"
// becomes B, a.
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

namespace {

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts empty text, unlike Digits; the caller passes slices of exactly three characters.
bool Letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// "Www, DD Mmm YYYY HH:MM:SS GMT" (RFC 9110 section 5.6.7), as to its shape.
bool DateShaped(std::string_view t) {
  // The length test comes first because it keeps each later index and substr in range. Values are
  // not checked: "Xyz, 99 Abc 0000 99:99:99 GMT" passes.
  return t.size() == 29 && Letters(t.substr(0, 3)) && t.substr(3, 2) == ", " && Digits(t.substr(5, 2)) && t[7] == ' ' &&
         Letters(t.substr(8, 3)) && t[11] == ' ' && Digits(t.substr(12, 4)) && t[16] == ' ' &&
         Digits(t.substr(17, 2)) && t[19] == ':' && Digits(t.substr(20, 2)) && t[22] == ':' &&
         Digits(t.substr(23, 2)) && t.substr(25) == " GMT";
}

}  // namespace

std::string RetryAfter(const Header& header) {
  // Held in a local because value is a view into it.
  const std::string field = header.Get("Retry-After");
  const std::string_view value = strings::TrimBlanks(field);
  // A delay of more digits than any wait a caller would keep to is no delay.
  if ((Digits(value) && value.size() <= 10) || DateShaped(value)) return std::string(value);
  // Empty, "-5", "1.5" and the eleven digits "12345678901" end here, whereas " 120 " has returned
  // "120".
  return {};
}

}  // namespace norvanta::http
