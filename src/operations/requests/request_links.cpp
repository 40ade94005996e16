/*
 * Builds and trims links by parsing the text into a URL, changing its parts and turning it back
 * into text. The sign link gets its path and query first and the request key last, through
 * writeEncryptionKeyToUriFragment. Parse failures go back to the caller, except in the logging
 * helper, which returns a fixed text.
 */
#include "operations/requests/request_links.hpp"

#include "archive/client/encryption_scheme.hpp"
#include "archive/client/signature_request_url.hpp"
#include "operations/requests/request_keys.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations {

Result<std::string> buildAppDomainSignURL(const Context& ctx, const api::SignatureRequest& created,
                                          const SignatureRequestOptions& options, const EncryptionKeys& keys) {
  auto url = NV_TRY(urls::ParseURL(created.AppDomain));
  // Replaces whatever path the app domain had. The slash separates the path from a host; without a
  // host the link stays relative.
  url.path = url.host.empty() ? "sign" : "/sign";
  url.raw_path.clear();
  // Starts from the app domain's own query, so its other parameters survive.
  urls::Values query = url.Query();
  if (!created.SignerToken.empty()) query.Set("signerToken", created.SignerToken);
  query.Set("signatureRequestID", created.ID);
  if (!options.SigningProcessID.empty()) query.Set("signingProcessID", options.SigningProcessID);
  if (!options.ForceIdentification.empty()) query.Set("forceIdentification", options.ForceIdentification);
  if (!options.TSP.empty()) query.Set("tsp", options.TSP);
  url.raw_query = query.Encode();
  logs::Debug(ctx, "Writing the request key into the sign URL fragment", {{"keys", keys}});
  NV_TRY(writeEncryptionKeyToUriFragment(ctx, archive::client::kKeyEncKey, url, keys));
  return url.String();
}

std::string LoggedRequestLink(std::string_view link) {
  auto url = urls::ParseURL(link);
  // The text itself is not echoed, since it may still contain a key.
  if (!url) return "<unparsable url>";
  return archive::client::LoggedLink(*url);
}

Result<std::string> urlRemoveFragment(std::string_view link) {
  auto url = NV_TRY(urls::ParseURL(link));
  url.fragment.clear();
  url.raw_fragment.clear();
  return url.String();
}

}  // namespace norvanta::operations
