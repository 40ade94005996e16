#include "pdf/model/signature_options.hpp"

#include "platform/json/field_reader.hpp"

namespace norvanta::pdf::model {

namespace {

using ojson = nlohmann::ordered_json;

void PutText(ojson& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace

ojson ToJson(const FidentityRedirectURLs& value) {
  ojson j = ojson::object();
  PutText(j, "success_redirect", value.SuccessRedirect);
  PutText(j, "failure_redirect", value.FailureRedirect);
  return j;
}

ojson ToJson(const SignatureOptions& value) {
  ojson j = ojson::object();
  PutText(j, "name", value.Name);
  PutText(j, "username", value.Username);
  PutText(j, "email", value.Email);
  PutText(j, "mobileNumber", value.MobileNumber);
  PutText(j, "signatureImage", value.SignatureImage);
  j["legalWeight"] = value.LegalWeight;
  j["jurisdiction"] = value.Jurisdiction;
  PutText(j, "identityProof", value.IdentityProof);
  PutText(j, "otpReference", value.OPTReference);
  PutText(j, "freeTextLineOne", value.FreeTextLineOne);
  PutText(j, "freeTextLineTwo", value.FreeTextLineTwo);
  j["addDate"] = value.AddDate;
  if (value.HideBottomLineOne) j["hideBottomLineOne"] = true;
  j["signedAt"] = value.SignedAt.Format();
  PutText(j, "branding", value.Branding);
  if (!value.BrandConfig.empty()) {
    ojson config = ojson::object();
    for (const auto& [key, text] : value.BrandConfig) config[key] = text;
    j["brandConfig"] = std::move(config);
  }
  PutText(j, "reason", value.Reason);
  if (!value.FidentityRedirectURLs.SuccessRedirect.empty() ||
      !value.FidentityRedirectURLs.FailureRedirect.empty()) {
    j["fidentity_redirect_urls"] = ToJson(value.FidentityRedirectURLs);
  }
  if (value.FlattenFormFields) j["flattenFormFields"] = true;
  return j;
}

Status FromJson(const ojson& json, FidentityRedirectURLs& out, const std::string& path) {
  json::FieldReader d(json, "FidentityRedirectURLs", path, json::kPlainRecordOptions);
  d.Text("success_redirect", out.SuccessRedirect);
  d.Text("failure_redirect", out.FailureRedirect);
  return d.Done();
}

Status FromJson(const ojson& json, SignatureOptions& out, const std::string& path) {
  json::FieldReader d(json, "SignatureOptions", path, json::kPlainRecordOptions);
  d.Text("name", out.Name);
  d.Text("username", out.Username);
  d.Text("email", out.Email);
  d.Text("mobileNumber", out.MobileNumber);
  d.Text("signatureImage", out.SignatureImage);
  d.Text("legalWeight", out.LegalWeight);
  d.Text("jurisdiction", out.Jurisdiction);
  d.Text("identityProof", out.IdentityProof);
  d.Text("otpReference", out.OPTReference);
  d.Text("freeTextLineOne", out.FreeTextLineOne);
  d.Text("freeTextLineTwo", out.FreeTextLineTwo);
  d.Flag("addDate", out.AddDate);
  d.Flag("hideBottomLineOne", out.HideBottomLineOne);
  d.Parsed("signedAt", out.SignedAt, "time", Time::Parse);
  d.Text("branding", out.Branding);
  d.TextMap("brandConfig", out.BrandConfig);
  d.Text("reason", out.Reason);
  d.Record("fidentity_redirect_urls", out.FidentityRedirectURLs);
  d.Flag("flattenFormFields", out.FlattenFormFields);
  return d.Done();
}

}  // namespace norvanta::pdf::model
