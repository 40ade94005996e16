/*
 * Reads header values by eating them from the front: the helpers take a view by reference and
 * shorten it by what they consumed. ParseMediaType and ParseDisposition cut the text at its first
 * semicolon, check the part before it token by token, and hand the rest, semicolon included, to
 * ParseParameters. The first malformed piece fails the whole parse, so no partial result gets out.
 */
#include "server/media_type.hpp"

#include <algorithm>
#include <cctype>

namespace norvanta::server {

namespace {

// Controls and the space fail the lower bound, DEL and bytes from 0x80 up the upper one.
bool IsTokenChar(char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && kSpecials.find(c) == std::string_view::npos;
}

// The casts matter: std::isspace is undefined for a negative char, which a byte from 0x80 up can
// be.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The leading token of `s`, removed from it.
std::string_view ConsumeToken(std::string_view& s) {
  // With no token character in front, n stays 0: the token is empty and `s` unchanged, which
  // callers take as an error.
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string, removed from `s`; false when neither. In a quoted string a
// backslash escapes only a special character ("\"" gives '"'); before any other it stays, so a
// file name such as "C:\dir\a.pdf" keeps its separators.
bool ConsumeValue(std::string_view& s, std::string& out) {
  if (s.empty()) return false;
  if (s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    out.assign(token);
    return !token.empty();
  }
  out.clear();
  // Starts past the opening quote; the closing one is removed with the value.
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && !IsTokenChar(s[i + 1]) && s[i + 1] > ' ') {
      // The step past the escaped character keeps an escaped quote from ending the string.
      out.push_back(s[++i]);
    } else if (c == '\r' || c == '\n') {
      return false;
    } else {
      out.push_back(c);
    }
  }
  // No closing quote: `s` is left as it was and `out` holds a partial value, which the caller must
  // drop.
  return false;
}

}  // namespace

// For `; Name="a;b"; x=1` the result is name → `a;b` and x → `1`: the quoted semicolon is consumed
// with its value, before the loop looks for the next separator.
Result<std::map<std::string, std::string, std::less<>>> ParseParameters(std::string_view params) {
  std::map<std::string, std::string, std::less<>> out;
  for (;;) {
    params = TrimSpace(params);
    if (params.empty()) break;
    if (params.front() != ';') return Fail("mime: invalid media parameter");
    params.remove_prefix(1);
    params = TrimSpace(params);
    if (params.empty()) break;  // a trailing ";" is accepted
    std::string name = Lower(ConsumeToken(params));
    params = TrimSpace(params);
    // Emptiness is tested before front(), which needs at least one character.
    if (name.empty() || params.empty() || params.front() != '=') return Fail("mime: invalid media parameter");
    params.remove_prefix(1);
    params = TrimSpace(params);
    std::string value;
    if (!ConsumeValue(params, value)) return Fail("mime: invalid media parameter");
    // Names are already in lower case here, so "A=1; a=2" counts as a duplicate.
    if (!out.emplace(std::move(name), std::move(value)).second) return Fail("mime: duplicate parameter name");
  }
  return out;
}

Result<Disposition> ParseDisposition(std::string_view text) {
  const size_t semicolon = text.find(';');
  std::string_view kind = TrimSpace(text.substr(0, semicolon));
  std::string_view rest = kind;
  // Anything left after the token fails too, such as the " data" of "form data".
  if (ConsumeToken(rest).empty() || !rest.empty()) return Fail("mime: no media type");
  auto params =
      NV_TRY(ParseParameters(semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon)));
  return Disposition{Lower(kind), std::move(params)};
}

Result<MediaType> ParseMediaType(std::string_view text) {
  const size_t semicolon = text.find(';');
  std::string_view base = TrimSpace(text.substr(0, semicolon));
  if (base.empty()) return Fail("mime: no media type");
  std::string_view rest = base;
  if (ConsumeToken(rest).empty()) return Fail("mime: no media type");
  if (rest.empty() || rest.front() != '/') return Fail("mime: expected slash after first token");
  rest.remove_prefix(1);
  if (ConsumeToken(rest).empty()) return Fail("mime: expected token after slash");
  if (!rest.empty()) return Fail("mime: unexpected content after media subtype");

  MediaType type;
  type.Type = Lower(base);
  // Without a semicolon an empty view is passed, which gives no parameters; substr(npos) would
  // throw.
  auto params =
      NV_TRY(ParseParameters(semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon)));
  type.Params = std::move(params);
  return type;
}

}  // namespace norvanta::server
