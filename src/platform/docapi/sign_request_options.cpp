/*
 * Writes the options of a sign request into an already built HTTP request, as query values and
 * headers, leaving out those that are empty.
 */
#include "platform/docapi/sign_request_options.hpp"

#include "platform/urls/url.hpp"

namespace norvanta::docapi {

void FileSignRequestOptions::writeToRequest(http::Request& request) const {
  urls::Values query;
  if (!LegalWeight.empty()) query.Set("legal_weight", LegalWeight);
  if (!Jurisdiction.empty()) query.Set("jurisdiction", Jurisdiction);
  if (!FidentityRedirectURLs.FailureRedirect.empty()) {
    query.Set("failure_redirect", FidentityRedirectURLs.FailureRedirect);
  }
  if (!FidentityRedirectURLs.SuccessRedirect.empty()) {
    query.Set("success_redirect", FidentityRedirectURLs.SuccessRedirect);
  }

  std::string url = request.url;
  // A query appended behind a fragment would belong to the fragment, so both old parts are cut:
  // "/file/sign?a=1#k" becomes "/file/sign". With no options set, the URL stays without a query.
  if (auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  if (auto mark = url.find('?'); mark != std::string::npos) url.erase(mark);
  std::string encoded = query.Encode();
  if (!encoded.empty()) url += "?" + encoded;
  request.url = std::move(url);

  if (!SignerToken.empty()) request.header.Set("Norvanta-Signer-Token", SignerToken);
  if (!OTPReference.empty()) request.header.Add("Norvanta-OTP-Reference", OTPReference);
}

}  // namespace norvanta::docapi
