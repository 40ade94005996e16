#include <fmt/format.h>

#include "platform/api/account.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

namespace {

Json FeaturesJson(const Features& f) {
  // Keys in byte order, as a map encodes them (converted member by member: no text round trip
  // that could throw on odd strings).
  return Json(f.value);
}

}  // namespace

Status FromJson(const Json& v, Identity& out) {
  FieldReader r(v, "Identity");
  r.Text("uid", out.UID);
  r.Text("user_uid", out.UserUID);
  r.Text("issuer", out.Issuer);
  r.Text("status", out.Status);
  r.Text("verification_url", out.VerificationUrl);
  r.Text("verification_id", out.VerificationId);
  r.Text("evidence_url", out.EvidenceUrl);
  r.Text("proof", out.Proof);
  r.Text("name", out.Name);
  r.Text("given_name", out.GivenName);
  r.Text("family_name", out.FamilyName);
  r.Text("birthday", out.Birthday);
  r.Text("email", out.Email);
  r.Text("phone_number", out.PhoneNumber);
  r.Text("signature_level", out.SignatureLevel);
  r.Text("signature_jurisdiction", out.SignatureJurisdiction);
  r.Text("document_type", out.DocumentType);
  r.Text("reason", out.Reason);
  r.Text("identification_method", out.IdentificationMethod);
  r.Text("app_domain", out.AppDomain);
  return r.Done();
}

Status FromJson(const Json& v, Organization& out) {
  FieldReader r(v, "Organization");
  r.Int("id", out.ID);
  r.Text("name", out.Name);
  r.Text("base_url", out.BaseURL);
  r.Text("subscription_type", out.SubscriptionType);
  r.OptInt("quota", out.Quota);
  return r.Done();
}

Status FromJson(const Json& v, Theme& out) {
  FieldReader r(v, "Theme");
  r.Text("name", out.Name);
  return r.Done();
}

Status FromJson(const Json& v, User& out) {
  FieldReader r(v, "User");
  r.Int("id", out.Id);
  r.Text("uid", out.UUID);
  r.Text("external_id", out.ExternalAccountId);
  r.Text("email", out.Email);
  r.Text("title", out.Title);
  r.Text("name", out.Name);
  r.Text("first_name", out.FirstName);
  r.Text("middle_names", out.MiddleNames);
  r.Text("last_name", out.LastName);
  r.Text("affiliation", out.Affiliation);
  r.Text("address", out.Address);
  r.Text("postalcode", out.PostalCode);
  r.Text("location", out.Location);
  r.Text("eth_address", out.EthAddress);
  r.OptInt("quota", out.Quota);
  r.Flag("disabled", out.Disabled);
  r.Text("file_suffix", out.FileSuffix);
  r.Texts("permissions", out.Permissions);
  r.Text("subscription_type", out.SubscriptionType);
  r.Flag("encrypt_claims", out.EncryptClaims);
  r.Text("verified_by", out.VerifiedBy);
  r.Record("features", out.Features, [](const Json& j, Features& f) -> Status {
    if (!j.is_object()) {
      return Fail(fmt::format("json: cannot unmarshal {} into field User.features of type map[string]interface {{}}",
                              json::KindName(j)));
    }
    auto sorted = detail::SortedJson(j);
    if (!sorted) return Fail(sorted.error());
    f.value = std::move(*sorted);
    return {};
  });
  r.Records("organizations", out.Organizations);
  r.Records("identities", out.Identities);
  r.OptRecord("theme", out.Theme);
  r.Flag("name_verified", out.NameVerified);
  return r.Done();
}

Status FromJson(const Json& v, ClientVersionsConfig& out) {
  FieldReader r(v, "ClientVersionsConfig");
  r.ParsedMap("deprecated", out.Deprecated, "time", ParseTime);
  r.TextMap("minimum", out.Minimum);
  r.Nanos("lead_time_warning", out.LeadTimeWarning);
  r.Nanos("lead_time_error", out.LeadTimeError);
  return r.Done();
}

Status FromJson(const Json& v, Config& out) {
  FieldReader r(v, "Config");
  r.Text("shortener_base", out.ShortenerBase);
  r.Text("root_ca_key", out.RootCAKey);
  r.Text("eprescription_storage", out.EPrescriptionStorage);
  r.Record("client_versions", out.ClientVersions);
  return r.Done();
}

Status FromJson(const Json& v, HealthStatus& out) {
  FieldReader r(v, "HealthStatus");
  r.Text("description", out.Description);
  r.Text("service_name", out.ServiceName);
  r.Text("status", out.Status);
  return r.Done();
}

Json ToJson(const Identity& v) {
  Json j = Json::object();
  j["uid"] = v.UID;
  j["user_uid"] = v.UserUID;
  j["issuer"] = v.Issuer;
  j["status"] = v.Status;
  j["verification_url"] = v.VerificationUrl;
  j["verification_id"] = v.VerificationId;
  j["evidence_url"] = v.EvidenceUrl;
  j["proof"] = v.Proof;
  j["name"] = v.Name;
  j["given_name"] = v.GivenName;
  j["family_name"] = v.FamilyName;
  j["birthday"] = v.Birthday;
  PutIfSet(j, "email", v.Email);
  PutIfSet(j, "phone_number", v.PhoneNumber);
  PutIfSet(j, "signature_level", v.SignatureLevel);
  PutIfSet(j, "signature_jurisdiction", v.SignatureJurisdiction);
  PutIfSet(j, "document_type", v.DocumentType);
  PutIfSet(j, "reason", v.Reason);
  j["identification_method"] = v.IdentificationMethod;
  PutIfSet(j, "app_domain", v.AppDomain);
  return j;
}

Json ToJson(const Organization& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  PutIfSet(j, "name", v.Name);
  PutIfSet(j, "base_url", v.BaseURL);
  PutIfSet(j, "subscription_type", v.SubscriptionType);
  PutIfSet(j, "quota", v.Quota);
  return j;
}

Json ToJson(const Theme& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  return j;
}

Json ToJson(const User& v) {
  Json j = Json::object();
  if (v.Id != 0) j["id"] = v.Id;
  PutIfSet(j, "uid", v.UUID);
  PutIfSet(j, "external_id", v.ExternalAccountId);
  PutIfSet(j, "email", v.Email);
  PutIfSet(j, "title", v.Title);
  PutIfSet(j, "name", v.Name);
  PutIfSet(j, "first_name", v.FirstName);
  PutIfSet(j, "middle_names", v.MiddleNames);
  PutIfSet(j, "last_name", v.LastName);
  PutIfSet(j, "affiliation", v.Affiliation);
  PutIfSet(j, "address", v.Address);
  PutIfSet(j, "postalcode", v.PostalCode);
  PutIfSet(j, "location", v.Location);
  PutIfSet(j, "eth_address", v.EthAddress);
  PutIfSet(j, "quota", v.Quota);
  if (v.Disabled) j["disabled"] = true;
  PutIfSet(j, "file_suffix", v.FileSuffix);
  if (!v.Permissions.empty()) j["permissions"] = v.Permissions;
  PutIfSet(j, "subscription_type", v.SubscriptionType);
  if (v.EncryptClaims) j["encrypt_claims"] = true;
  PutIfSet(j, "verified_by", v.VerifiedBy);
  if (v.Features.value.is_object() && !v.Features.value.empty()) j["features"] = FeaturesJson(v.Features);
  if (!v.Organizations.empty()) j["organizations"] = detail::ListJson(v.Organizations);
  if (!v.Identities.empty()) j["identities"] = detail::ListJson(v.Identities);
  if (v.Theme) j["theme"] = ToJson(*v.Theme);
  if (v.NameVerified) j["name_verified"] = true;
  return j;
}

Json ToJson(const ClientVersionsConfig& v) {
  Json j = Json::object();
  Json deprecated = Json::object();
  for (const auto& [k, t] : v.Deprecated) deprecated[k] = FormatTime(t);
  Json minimum = Json::object();
  for (const auto& [k, s] : v.Minimum) minimum[k] = s;
  j["deprecated"] = deprecated;
  j["minimum"] = minimum;
  j["lead_time_warning"] = v.LeadTimeWarning.count();
  j["lead_time_error"] = v.LeadTimeError.count();
  return j;
}

Json ToJson(const Config& v) {
  Json j = Json::object();
  j["shortener_base"] = v.ShortenerBase;
  j["root_ca_key"] = v.RootCAKey;
  j["eprescription_storage"] = v.EPrescriptionStorage;
  j["client_versions"] = ToJson(v.ClientVersions);
  return j;
}

Json ToJson(const HealthStatus& v) {
  Json j = Json::object();
  j["description"] = v.Description;
  j["service_name"] = v.ServiceName;
  j["status"] = v.Status;
  return j;
}

}  // namespace norvanta::api
