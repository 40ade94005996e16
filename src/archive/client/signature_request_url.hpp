#pragma once
// Resolving a signature-request link: the request's identifier, the signer's reserved
// identifier and token, the request key, and every document of the request with a document key
// ready for use. Earlier links name their documents in "file" and "file-<id>" query
// parameters; current ones are resolved through the service's description of the request.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/client/encryption_scheme.hpp"
#include "platform/docapi/client.hpp"

namespace norvanta::archive::client {

// Resolves the link (a short link first, with one request that follows no redirect). The
// signer token of the link authorises the request lookup when the client has no Authorization
// of its own; a configured credential never goes to a host the link names. Wrapped document
// keys are opened with the request key (itself opened by `password` when protected), and every
// fragment is rewritten to the query form. `shortLinkDomain`: the host suffix of the system's
// short links (empty: only the other short-link tests apply).
Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, const docapi::Client& api_client,
                                                       std::string_view link, std::string_view password,
                                                       std::string_view short_link_domain = {});

// The identifiers of the documents the link names, read as resolving reads them but without
// opening any key: a password-protected link gives them without its password.
Result<std::vector<std::string>> SignatureRequestFileIDs(const Context& ctx, const docapi::Client& api_client,
                                                         std::string_view link,
                                                         std::string_view short_link_domain = {});

// True for a short link: a host that begins with "go." or ends with the short-link domain, or
// a path of one segment of 9 to 22 characters.
bool isShortenedURL(const urls::URL& url, std::string_view short_link_domain);

// The link as logs may show it: the key in its fragment digested, without "signerToken".
std::string LoggedLink(const urls::URL& url);

}  // namespace norvanta::archive::client
