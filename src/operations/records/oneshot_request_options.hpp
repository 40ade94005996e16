#pragma once
// The options of a one-shot signature request: the signer, who has no account, and the
// settings of the identification and signing process.
#include <string>

#include "platform/api/signature_request_records.hpp"

namespace norvanta::operations {

struct OneShotRequestOptions {
  api::IdentityData Signer;
  std::string WebhookURL;
  std::string SuccessRedirectURL;
  std::string FailureRedirectURL;
  std::string Language;  // the caller's Accept-Language text, as given
  std::string Reference;
  std::string Jurisdiction;
  std::string LegalWeight;
  bool RequireAMLCompliance = false;
};

}  // namespace norvanta::operations
