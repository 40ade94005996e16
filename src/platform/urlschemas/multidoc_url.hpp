#pragma once
// Multi-document signing links (namespace urlschemas): a link whose path ends in
// "sign" and whose query carries one "file-<document id>" parameter per document, each holding
// that document's own link. It splits into one single-document signing link per document (the
// same link with a single "file" parameter).
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::urlschemas {

// "not a multidoc URL": the sentinel callers test with errors::Is.
extern const Err ErrNotMultidocURL;

// A parsed link; meaningful only when ParseMultidocURL accepted it.
struct MultidocURL {
  urls::URL url;

  // Document id -> that document's single-document signing link, or the parser's error of a
  // document link that does not parse (then nothing is returned).
  Result<std::map<std::string, urls::URL>> ExtractSingleDocURLs() const;
  // The same links written out as text.
  Result<std::map<std::string, std::string>> GetDAFileURLs() const;
  // The document ids (in no defined order; here in byte order).
  Result<std::vector<std::string>> GetFileIDs() const;
  // The first "signatureRequestID" value, "" when there is none.
  std::string GetSignatureRequestID() const;
};

// {link, no error} for a multi-document link; {link, "not a multidoc URL: <text>"} (wrapping
// ErrNotMultidocURL) for another URL, which callers then use as one single link; {empty, the
// parser's error} for a text that is no URL.
std::pair<MultidocURL, Err> ParseMultidocURL(std::string_view text);

}  // namespace norvanta::urlschemas
