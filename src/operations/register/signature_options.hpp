#pragma once
// The options of one PAdES signature made for the account: the names and lines of the
// signature card, the legal weight and jurisdiction, the theme with its brand configuration,
// the signature image and the reason.
#include <string>

#include "operations/records/register_params.hpp"
#include "operations/service/brand_config.hpp"
#include "pdf/model/signature_options.hpp"
#include "platform/api/account.hpp"
#include "platform/api/claims_settings_records.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// What the signature options are made of besides the account and the call's parameters.
struct SignatureOptionsInput {
  std::string SignerName;    // from buildFullName
  std::string LegalWeight;   // normalised: lower case, "ses" for "" and "standard"
  std::string Jurisdiction;  // lower case
  std::string ThemeName;     // the account theme's name; empty when none
  operations::BrandConfig BrandConfig;
};

// The options, each rule overriding the earlier ones: the account's names (the partner
// network's verified accounts print their user name and affiliation), the legal weight,
// jurisdiction, theme and image, the partner themes' rules, the card-name setting, the name
// overwrite, the signature card and the reason. Fails only for a signature card that is not
// valid JSON of the card's shape.
Result<pdf::model::SignatureOptions> SignatureOptionsFor(const api::User& user, const SignatureOptionsInput& input,
                                                         const api::EntitySettings& settings,
                                                         const RegisterParams& params);

}  // namespace norvanta::operations
