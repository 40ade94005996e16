// The query of a Local API request and the switches routes read from it. The input is
// "target\nvalue". The target's query, parsed and written again, parses to the same values;
// and a switch sent with the value reads as the value says, whatever escaping carried it.
#include "server/query_flags.hpp"
#include "fuzz_support.hpp"
#include "platform/urls/url.hpp"
#include "server_support.hpp"

namespace {

using namespace norvanta;

bool EqualsTrueAnyCase(std::string_view value) {
  if (value.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if ((value[i] | 0x20) != "true"[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);

  auto request = fuzz::MakeRequest("GET", std::string(fields[0]), {}, "");
  const urls::Values& query = request->Query();
  for (const auto& [name, values] : query.map()) {
    fuzz::Require(!values.empty() && request->QueryParam(name) == values.front(), "a parameter is its first value",
                  name);
  }
  const std::string written = query.Encode();
  auto again = fuzz::MakeRequest("GET", "/?" + written, {}, "");
  fuzz::Require(again->Query().map() == query.map(), "a query parses again from its written form", written);

  const std::string value(fields[1]);
  for (const std::string& escaped : {urls::QueryEscape(value), urls::PathEscape(value)}) {
    auto flagged = fuzz::MakeRequest("GET", "/x?a=1&flag=" + escaped + "&flag=false", {}, "");
    if (flagged->QueryParam("flag") != value) {
      // Path escaping keeps "+", which a query reads as a space; "&", "=" and ";" split it.
      fuzz::Require(escaped != urls::QueryEscape(value), "a query-escaped value comes back", escaped);
      continue;
    }
    fuzz::Require(server::QueryExactlyTrue(*flagged, "flag") == (value == "true"), "exactly true", value);
    fuzz::Require(server::QueryTrueAnyCase(*flagged, "flag") == EqualsTrueAnyCase(value), "true in any case", value);
    fuzz::Require(server::QueryNotExactlyFalse(*flagged, "flag") == (value != "false"), "not exactly false", value);
    fuzz::Require(!server::QueryExactlyTrue(*flagged, "other") && server::QueryNotExactlyFalse(*flagged, "other"),
                  "an absent switch is off, or on where only false turns it off");
  }
  return 0;
}
