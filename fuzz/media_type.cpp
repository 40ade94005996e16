// Media types and form-part dispositions as the Local API reads them from header fields. The
// whole input is read as a Content-Type and as a Content-Disposition value. What parses is in
// lower case where the names are, and written back in the header syntax (values as tokens or
// quoted strings) it parses again to the same type and parameters.
#include "server/media_type.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace norvanta;
using Params = std::map<std::string, std::string, std::less<>>;

bool IsToken(std::string_view s) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || kSpecials.find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool IsLower(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

std::string Write(std::string_view head, const Params& params) {
  std::string out(head);
  for (const auto& [name, value] : params) {
    out += "; " + name + "=";
    if (IsToken(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

void CheckParams(const Params& params, std::string_view text) {
  for (const auto& [name, value] : params) {
    fuzz::Require(IsToken(name) && IsLower(name), "a parameter name is a lower-case token", text);
    fuzz::Require(value.find_first_of("\r\n") == std::string::npos, "a parameter value holds no line break", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  if (auto type = server::ParseMediaType(text)) {
    const size_t slash = type->Type.find('/');
    fuzz::Require(slash != std::string::npos && IsToken(type->Type.substr(0, slash)) &&
                      IsToken(type->Type.substr(slash + 1)) && IsLower(type->Type),
                  "a media type is a lower-case token/token", text);
    CheckParams(type->Params, text);
    const std::string written = Write(type->Type, type->Params);
    auto again = server::ParseMediaType(written);
    fuzz::Require(again && again->Type == type->Type && again->Params == type->Params,
                  "a media type parses again from its written form", written);
  }

  if (auto disposition = server::ParseDisposition(text)) {
    fuzz::Require(IsToken(disposition->Kind) && IsLower(disposition->Kind), "a disposition is a lower-case token",
                  text);
    CheckParams(disposition->Params, text);
    const std::string written = Write(disposition->Kind, disposition->Params);
    auto again = server::ParseDisposition(written);
    fuzz::Require(again && again->Kind == disposition->Kind && again->Params == disposition->Params,
                  "a disposition parses again from its written form", written);
  }

  if (auto params = server::ParseParameters(text)) {
    CheckParams(*params, text);
    auto again = server::ParseParameters(Write("", *params));
    fuzz::Require(again && *again == *params, "parameters parse again from their written form", text);
  }
  return 0;
}
