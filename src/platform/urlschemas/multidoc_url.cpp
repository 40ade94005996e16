/*
 * Recognises a signing link that covers several documents and splits it into one link per
 * document. ParseMultidocURL decides whether a link qualifies, and the methods then work from the
 * stored URL's query, reading it afresh on each call. GetFileIDs builds on GetDAFileURLs, which
 * builds on ExtractSingleDocURLs, so one document link that does not parse fails all three.
 */
#include "platform/urlschemas/multidoc_url.hpp"

#include "platform/urls/digested_url.hpp"

namespace norvanta::urlschemas {

const Err ErrNotMultidocURL = Err::New("not a multidoc URL");

namespace {

constexpr std::string_view kFilePrefix = "file-";

// The last element of a path, trailing slashes ignored ("." for an empty path).
std::string BaseName(std::string_view path) {
  // "/a/sign/" gives "sign", while "///" shrinks to "/" and comes back as "/".
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

}  // namespace

std::pair<MultidocURL, Err> ParseMultidocURL(std::string_view text) {
  auto parsed = urls::ParseURL(text);
  if (!parsed) return {MultidocURL{}, parsed.error()};
  MultidocURL m{*parsed};
  urls::Values q = m.url.Query();
  bool has_file_params = false;
  for (const auto& [name, values] : q.map()) {
    if (name.starts_with(kFilePrefix)) {
      has_file_params = true;
      break;
    }
  }
  if (BaseName(m.url.path) != "sign" || !q.Get("file").empty() || !has_file_params) {
    // The link may carry a key in its fragment: the error shows it digested, as logs do.
    return {m, Err::Wrapped(ErrNotMultidocURL.Text() + ": " + urls::DigestedFragmentOfURL(m.url), ErrNotMultidocURL)};
  }
  return {m, nullptr};
}

Result<std::map<std::string, urls::URL>> MultidocURL::ExtractSingleDocURLs() const {
  urls::Values q = url.Query();
  std::map<std::string, urls::URL> docs;
  urls::Values common;
  for (const auto& [name, values] : q.map()) {
    if (name.starts_with(kFilePrefix)) {
      // Only the first value of a repeated parameter counts, and a parse error here ends the whole
      // split.
      auto link = NV_TRY(urls::ParseURL(values.empty() ? std::string() : values.front()));
      docs.emplace(name.substr(kFilePrefix.size()), link);
    } else if (name != "s") {
      // "s" stays out of the shared parameters because Encode would write it as "s=".
      common.map()[name] = values;
    }
  }
  bool has_s = q.Has("s");
  std::map<std::string, urls::URL> out;
  for (const auto& [id, link] : docs) {
    urls::Values params = common;
    params.Set("file", link.String());
    urls::URL single = url;
    // With the query "s&file-a=L1&x=1", document "a" gets "s&file=L1&x=1"; the rest of the link,
    // fragment included, comes from the copy.
    single.raw_query = (has_s ? "s&" : "") + params.Encode();
    single.force_query = false;
    out.emplace(id, std::move(single));
  }
  return out;
}

Result<std::map<std::string, std::string>> MultidocURL::GetDAFileURLs() const {
  auto urls = NV_TRY(ExtractSingleDocURLs());
  std::map<std::string, std::string> out;
  for (const auto& [id, u] : urls) out.emplace(id, u.String());
  return out;
}

Result<std::vector<std::string>> MultidocURL::GetFileIDs() const {
  auto urls = NV_TRY(GetDAFileURLs());
  std::vector<std::string> ids;
  ids.reserve(urls.size());
  for (const auto& [id, u] : urls) ids.push_back(id);
  return ids;
}

std::string MultidocURL::GetSignatureRequestID() const { return url.Query().Get("signatureRequestID"); }

}  // namespace norvanta::urlschemas
