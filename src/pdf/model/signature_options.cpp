/*
 * Maps the signature options and their redirect links to and from JSON. Each record has one
 * constexpr table of fields and keys, and both its ToJson and FromJson use that table, so a key
 * changed there changes for writing and reading alike. The redirect record sits inside the options
 * and needs its own test for being empty, which RedirectsCodec supplies.
 */
#include "pdf/model/signature_options.hpp"

#include "platform/json/record.hpp"

namespace norvanta::pdf::model {

namespace {

using json::Field;
using json::kOmitEmpty;

// The redirect links, left out when neither is set.
struct RedirectsCodec : json::Codec<FidentityRedirectURLs> {
  // Both links must be empty for the member to disappear. With only SuccessRedirect set, the
  // object is still written, and its own table then leaves out "failure_redirect".
  static bool Empty(const FidentityRedirectURLs& v) { return v.SuccessRedirect.empty() && v.FailureRedirect.empty(); }
};

constexpr auto kFidentityRedirectURLs =
    json::Describe("FidentityRedirectURLs", json::kPlainRecordOptions,
                   Field(&FidentityRedirectURLs::SuccessRedirect, "success_redirect", kOmitEmpty),
                   Field(&FidentityRedirectURLs::FailureRedirect, "failure_redirect", kOmitEmpty));

// Fields without kOmitEmpty are written whatever they hold, so an AddDate of false still appears,
// while a HideBottomLineOne of false does not. The key strings are the wire format and need not
// follow the member names: OPTReference is stored as "otpReference", and the redirect links use
// snake case unlike their neighbours.
constexpr auto kSignatureOptions = json::Describe(
    "SignatureOptions", json::kPlainRecordOptions, Field(&SignatureOptions::Name, "name", kOmitEmpty),
    Field(&SignatureOptions::Username, "username", kOmitEmpty), Field(&SignatureOptions::Email, "email", kOmitEmpty),
    Field(&SignatureOptions::MobileNumber, "mobileNumber", kOmitEmpty),
    Field(&SignatureOptions::SignatureImage, "signatureImage", kOmitEmpty),
    Field(&SignatureOptions::LegalWeight, "legalWeight"), Field(&SignatureOptions::Jurisdiction, "jurisdiction"),
    Field(&SignatureOptions::IdentityProof, "identityProof", kOmitEmpty),
    Field(&SignatureOptions::OPTReference, "otpReference", kOmitEmpty),
    Field(&SignatureOptions::FreeTextLineOne, "freeTextLineOne", kOmitEmpty),
    Field(&SignatureOptions::FreeTextLineTwo, "freeTextLineTwo", kOmitEmpty),
    Field(&SignatureOptions::AddDate, "addDate"),
    Field(&SignatureOptions::HideBottomLineOne, "hideBottomLineOne", kOmitEmpty),
    Field(&SignatureOptions::SignedAt, "signedAt"), Field(&SignatureOptions::Branding, "branding", kOmitEmpty),
    Field(&SignatureOptions::BrandConfig, "brandConfig", kOmitEmpty),
    Field(&SignatureOptions::Reason, "reason", kOmitEmpty),
    Field<RedirectsCodec>(&SignatureOptions::FidentityRedirectURLs, "fidentity_redirect_urls", kOmitEmpty),
    Field(&SignatureOptions::FlattenFormFields, "flattenFormFields", kOmitEmpty));

}  // namespace

nlohmann::ordered_json ToJson(const FidentityRedirectURLs& value) { return json::Write(value, kFidentityRedirectURLs); }
nlohmann::ordered_json ToJson(const SignatureOptions& value) { return json::Write(value, kSignatureOptions); }

Status FromJson(const nlohmann::ordered_json& v, FidentityRedirectURLs& out, const std::string& path) {
  return json::Read(v, out, kFidentityRedirectURLs, path);
}
Status FromJson(const nlohmann::ordered_json& v, SignatureOptions& out, const std::string& path) {
  return json::Read(v, out, kSignatureOptions, path);
}

}  // namespace norvanta::pdf::model
