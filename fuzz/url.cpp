// URLs: what parses must be written so that it parses again to the same scheme, host and path;
// the escaping helpers must undo themselves.
#include "platform/urls/url.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const std::string_view text = fuzz::Text(data, size);
  for (auto mode : {urls::Encoding::Path, urls::Encoding::QueryComponent, urls::Encoding::Fragment}) {
    auto back = urls::Unescape(urls::Escape(text, mode), mode);
    fuzz::Require(back && *back == text, "unescaping undoes escaping");
  }
  auto [values, err] = urls::ParseQuery(text);
  (void)values.Encode();

  auto url = urls::ParseURL(text);
  if (!url) return 0;
  (void)url->Query();
  const std::string written = url->String();
  auto again = urls::ParseURL(written);
  fuzz::Require(again.has_value(), "a written URL parses",
                written + "\n" + (again ? std::string() : again.error().Text()));
  // A relative path whose first segment holds a colon is written behind "./" (RFC 3986,
  // section 4.2), so that segment is not read as a scheme; it reads back with that prefix.
  const std::string first_segment = url->path.substr(0, url->path.find('/'));
  const bool dot_prefixed = url->scheme.empty() && url->host.empty() && first_segment.find(':') != std::string::npos &&
                            again->path == "./" + url->path;
  fuzz::Require(again->scheme == url->scheme && again->host == url->host && (again->path == url->path || dot_prefixed),
                "a written URL parses to the same scheme, host and path",
                written + "\nscheme " + url->scheme + " | " + again->scheme + "\nhost " + url->host + " | " +
                    again->host + "\npath " + url->path + " | " + again->path);
  return 0;
}
