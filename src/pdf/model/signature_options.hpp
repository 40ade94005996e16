#pragma once
// Everything about one signature that the engine draws or embeds.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "pdf/model/string_types.hpp"
#include "pdf/model/time_value.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::model {

// Where an identification step returns to.
struct FidentityRedirectURLs {
  std::string SuccessRedirect;
  std::string FailureRedirect;

  bool operator==(const FidentityRedirectURLs&) const = default;
};

struct SignatureOptions {
  std::string Name{};
  std::string Username{};
  std::string Email{};
  std::string MobileNumber{};
  std::string SignatureImage{};  // Base64 data, a data link or an allowed external link
  model::LegalWeight LegalWeight{};
  model::Jurisdiction Jurisdiction{};
  std::string IdentityProof{};
  std::string OPTReference{};
  std::string FreeTextLineOne{};
  std::string FreeTextLineTwo{};
  bool AddDate = false;
  bool HideBottomLineOne = false;
  Time SignedAt{};  // the zero Time means "now" when signing
  model::Branding Branding{};
  std::map<std::string, std::string> BrandConfig{};  // overrides of theme keys
  std::string Reason{};
  model::FidentityRedirectURLs FidentityRedirectURLs{};
  bool FlattenFormFields = false;

  bool operator==(const SignatureOptions&) const = default;
};

// {"success_redirect","failure_redirect"}, each left out when empty.
nlohmann::ordered_json ToJson(const FidentityRedirectURLs& value);
// {"name","username","email","mobileNumber","signatureImage","legalWeight","jurisdiction",
//  "identityProof","otpReference","freeTextLineOne","freeTextLineTwo","addDate",
//  "hideBottomLineOne","signedAt","branding","brandConfig","reason","fidentity_redirect_urls",
//  "flattenFormFields"}: "legalWeight", "jurisdiction", "addDate" and "signedAt" always, the
// others only when not empty ("fidentity_redirect_urls" when either link is set).
nlohmann::ordered_json ToJson(const SignatureOptions& value);

Status FromJson(const nlohmann::ordered_json& json, FidentityRedirectURLs& out, const std::string& path = {});
Status FromJson(const nlohmann::ordered_json& json, SignatureOptions& out, const std::string& path = {});

}  // namespace norvanta::pdf::model
