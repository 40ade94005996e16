// Multi-document signing links: splitting them into one link per document.
#include <algorithm>

#include "fuzz_support.hpp"
#include "platform/urlschemas/multidoc_url.hpp"

// Splits one parsed link twice, into link objects and into texts keyed by document id, and holds
// both splits to each other and to the link's own id list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto [link, err] = urlschemas::ParseMultidocURL(fuzz::Text(data, size));
  if (err) return 0;
  (void)link.GetSignatureRequestID();
  auto single = link.ExtractSingleDocURLs();
  auto texts = link.GetDAFileURLs();
  auto ids = link.GetFileIDs();
  fuzz::Require(single.has_value() == texts.has_value(), "both splits agree on success");
  if (!single || !ids) return 0;
  std::vector<std::string> keys;
  for (const auto& [id, url] : *single) keys.push_back(id);
  // `keys` keeps the split's iteration order, so that must be ascending; sorting drops no
  // duplicates, so an id listed twice needs two entries.
  std::vector<std::string> sorted = *ids;
  std::sort(sorted.begin(), sorted.end());
  fuzz::Require(keys == sorted, "every document id has its link");
  for (const auto& [id, url] : *single) {
    fuzz::Require(texts->at(id) == url.String(), "the text links are the links written out");
  }
  return 0;
}
