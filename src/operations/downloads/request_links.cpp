/*
 * Takes signature-request, document and one-shot links apart without changing any state. The query
 * readers share ParseAsRequestURI, so they refuse the same malformed links, while getURLFragment
 * accepts whatever ParseURL does. Only getFileIDs may call the service, and only for a link that
 * the text alone does not resolve to documents.
 */
#include "operations/downloads/request_links.hpp"

#include "platform/urls/url.hpp"
#include "platform/urlschemas/multidoc_url.hpp"

namespace norvanta::operations {

const Err ErrNoProcessIDFound = Err::New("no process_id found in URL");

namespace {

// The link parsed as a request URI: an absolute URL or an absolute path.
Result<urls::URL> ParseAsRequestURI(std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail(url.error());
  // "/x?t=1" passes and "host/x" fails: without a scheme, only a leading slash makes the link a
  // request URI.
  if (url->scheme.empty() && !link.starts_with('/')) {
    return Fail("parse \"" + std::string(link) + "\": invalid URI for request");
  }
  return url;
}

}  // namespace

// Without a "#", find gives npos and substr keeps the whole link.
std::string removeURLFragment(std::string_view link) { return std::string(link.substr(0, link.find('#'))); }

bool isValidURL(std::string_view link) { return !link.empty() && ParseAsRequestURI(link).has_value(); }

Result<std::string> getSignerToken(std::string_view link) {
  auto url = NV_TRY(ParseAsRequestURI(link));
  urls::Values query = url.Query();
  std::string token = query.Get("t");
  if (token.empty()) token = query.Get("signerToken");
  return token;
}

Result<std::string> getProcessID(std::string_view link) {
  // A process id never includes the key fragment that follows it.
  auto url = NV_TRY(ParseAsRequestURI(removeURLFragment(link)));
  std::string id = url.Query().Get("process_id");
  if (id.empty()) return Fail(ErrNoProcessIDFound);
  return id;
}

Result<bool> IsOneShotURL(std::string_view link) {
  auto id = getProcessID(link);
  if (id) return true;
  // A missing id is an answer, not a failure; only a link that does not parse is passed on as an
  // error.
  if (errors::Is(id.error(), ErrNoProcessIDFound)) return false;
  return Fail(id.error());
}

Result<std::string> getURLFragment(std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail("uri is malformated");
  std::string_view fragment = url->fragment;
  // "k1&x=2" gives "k1"; a fragment that starts with "&" ends up empty and fails below.
  fragment = fragment.substr(0, fragment.find('&'));
  if (fragment.empty()) return Fail("uri does not contain document decription key fragment");
  return std::string(fragment);
}

Result<std::vector<std::string>> getFileIDs(const Context& ctx, const archive::client::NvtaClient& client,
                                            std::string_view link) {
  auto [multidoc, err] = urlschemas::ParseMultidocURL(removeURLFragment(link));
  if (!err) return multidoc.GetFileIDs();
  // Not being a multi-document link is the one error that lets the search go on; the URL parsed on
  // the way is still read from `multidoc` below.
  if (!errors::Is(err, urlschemas::ErrNotMultidocURL)) return Fail(err);

  const std::string& path = multidoc.url.path;
  // "/d/abc" gives "abc", "/d/abc/" gives an empty name, and a path without a slash is taken
  // whole.
  std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (last != "sign") {
    // An empty identifier would address another path of the service.
    if (last.empty()) return Fail("the link names no document");
    return std::vector<std::string>{last};
  }
  // Only the identifiers are needed: no key is opened, so a password-protected request gives
  // them too.
  auto ids = client.SignatureRequestFileIDs(ctx, link);
  if (!ids) return Fail(ids.error());
  for (const auto& id : *ids) {
    // One empty identifier fails the whole list instead of being dropped, so the caller does not
    // get a partial set unnoticed.
    if (id.empty()) return Fail("a document of the signature request has no identifier");
  }
  return ids;
}

}  // namespace norvanta::operations
