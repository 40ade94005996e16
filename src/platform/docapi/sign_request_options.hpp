#pragma once
// The options of a sign request: query values and the signer's headers.
#include <string>

#include "platform/docapi/model.hpp"
#include "platform/http/message.hpp"

namespace norvanta::docapi {

struct FileSignRequestOptions {
  model::FidentityRedirectURLs FidentityRedirectURLs;  // where identification sends the signer
  model::Jurisdiction Jurisdiction;
  model::LegalWeight LegalWeight;
  std::string OTPReference;  // sent as "Norvanta-OTP-Reference"
  std::string SignerToken;   // sent as "Norvanta-Signer-Token"

  // Replaces the request URL's query by "failure_redirect", "jurisdiction", "legal_weight" and
  // "success_redirect" (each only when set; keys in byte order), sets the signer-token header
  // and adds the OTP-reference header when those are set.
  void writeToRequest(http::Request& request) const;
};

}  // namespace norvanta::docapi
