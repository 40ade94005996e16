/*
 * Builds a FileURI from a link by parsing the URL and then the scheme in its fragment, and turns a
 * URL into text without its fragment.
 */
#include "archive/client/file_url.hpp"

#include "archive/error.hpp"

namespace norvanta::archive::client {

Result<FileURI> ParseFileURLToFileURI(const Context& ctx, std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) {
    return Fail(
        NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL, "Unable to url.parse file URL", url.error()));
  }
  auto scheme = parseEncScheme(ctx, url->fragment, kDocEncKey);
  if (!scheme) {
    return Fail(NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL,
                         "Unable to parse encryption scheme from fragment", scheme.error()));
  }
  FileURI file;
  file.URL = std::move(*url);
  file.EncryptionScheme = std::move(*scheme);
  return file;
}

std::string LinkWithoutFragment(urls::URL url) {
  // Both the decoded and the raw spelling are cleared, so that neither can put the key back into
  // the text.
  url.fragment.clear();
  url.raw_fragment.clear();
  return url.String();
}

}  // namespace norvanta::archive::client
