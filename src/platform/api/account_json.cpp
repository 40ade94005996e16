/*
 * Converts the account records between JSON and C++ values. For each record a constexpr table made
 * by json::Describe pairs members with their wire keys, and the FromJson and ToJson overloads at
 * the end hand that table to json::Read or json::Write. Reading and writing share the one table,
 * so a changed key or kOmitEmpty mark affects the record wherever it is used. User.features is the
 * exception to plain fields: it goes through FeaturesCodec, which holds free-form JSON.
 */
#include <fmt/format.h>

#include "platform/api/account.hpp"
#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

// The feature map: any JSON object, held with its keys in byte order as the service's map
// encodes them; left out when empty.
struct FeaturesCodec {
  // The lambda does the decoding and r.Record runs it for the given key, so a failure returned
  // here is reported through the reader. The label in the message is fixed to "User.features"; a
  // second record using this codec would be named wrongly in its errors.
  static void Read(json::FieldReader& r, std::string_view key, Features& out) {
    r.Record(key, out, [](const Json& j, Features& f) -> Status {
      // A list, text or number is refused here, so a successful read leaves an object in f.value.
      if (!j.is_object()) {
        return Fail("json: " + json::TypeMismatch("User.features", "an object", j));
      }
      // The incoming value keeps its keys in the order received; Unordered gives the form sorted
      // by key. The conversion can fail, so f.value is assigned only after it has succeeded.
      auto sorted = json::Unordered(j);
      if (!sorted) return Fail("json: " + sorted.error().Text());
      f.value = std::move(*sorted);
      return {};
    });
  }
  // Copies whatever is held, object or not. Empty is the test that tells a usable object from
  // anything else.
  static Json Write(const Features& f) { return Json(f.value); }
  // A value that is not an object, such as null, counts as empty just like {}. An object such as
  // {"a":false} is not empty, since only the number of keys matters and not what they hold.
  static bool Empty(const Features& f) { return !f.value.is_object() || f.value.empty(); }
};

// The keys without kOmitEmpty belong to the fixed part of the record and do not drop out when
// blank. identification_method is one of them although its neighbours are optional, so take care
// when adding the mark to a whole group.
constexpr auto kIdentity = json::Describe(
    "Identity", Field(&Identity::UID, "uid"), Field(&Identity::UserUID, "user_uid"), Field(&Identity::Issuer, "issuer"),
    Field(&Identity::Status, "status"), Field(&Identity::VerificationUrl, "verification_url"),
    Field(&Identity::VerificationId, "verification_id"), Field(&Identity::EvidenceUrl, "evidence_url"),
    Field(&Identity::Proof, "proof"), Field(&Identity::Name, "name"), Field(&Identity::GivenName, "given_name"),
    Field(&Identity::FamilyName, "family_name"), Field(&Identity::Birthday, "birthday"),
    Field(&Identity::Email, "email", kOmitEmpty), Field(&Identity::PhoneNumber, "phone_number", kOmitEmpty),
    Field(&Identity::SignatureLevel, "signature_level", kOmitEmpty),
    Field(&Identity::SignatureJurisdiction, "signature_jurisdiction", kOmitEmpty),
    Field(&Identity::DocumentType, "document_type", kOmitEmpty), Field(&Identity::Reason, "reason", kOmitEmpty),
    Field(&Identity::IdentificationMethod, "identification_method"),
    Field(&Identity::AppDomain, "app_domain", kOmitEmpty));

// Here id is the one key without kOmitEmpty, so an organization is written with its id even when
// nothing else is set.
constexpr auto kOrganization =
    json::Describe("Organization", Field(&Organization::ID, "id"), Field(&Organization::Name, "name", kOmitEmpty),
                   Field(&Organization::BaseURL, "base_url", kOmitEmpty),
                   Field(&Organization::SubscriptionType, "subscription_type", kOmitEmpty),
                   Field(&Organization::Quota, "quota", kOmitEmpty));

constexpr auto kTheme = json::Describe("Theme", Field(&Theme::Name, "name"));

// Every member is marked kOmitEmpty, so a blank User does not spell out its unset members. The
// keys cannot be derived from the member names: UUID is "uid", ExternalAccountId is "external_id"
// and PostalCode is "postalcode" without an underscore. Organizations, Identities and Theme hold
// records that have their own tables above.
constexpr auto kUser = json::Describe(
    "User", Field(&User::Id, "id", kOmitEmpty), Field(&User::UUID, "uid", kOmitEmpty),
    Field(&User::ExternalAccountId, "external_id", kOmitEmpty), Field(&User::Email, "email", kOmitEmpty),
    Field(&User::Title, "title", kOmitEmpty), Field(&User::Name, "name", kOmitEmpty),
    Field(&User::FirstName, "first_name", kOmitEmpty), Field(&User::MiddleNames, "middle_names", kOmitEmpty),
    Field(&User::LastName, "last_name", kOmitEmpty), Field(&User::Affiliation, "affiliation", kOmitEmpty),
    Field(&User::Address, "address", kOmitEmpty), Field(&User::PostalCode, "postalcode", kOmitEmpty),
    Field(&User::Location, "location", kOmitEmpty), Field(&User::EthAddress, "eth_address", kOmitEmpty),
    Field(&User::Quota, "quota", kOmitEmpty), Field(&User::Disabled, "disabled", kOmitEmpty),
    Field(&User::FileSuffix, "file_suffix", kOmitEmpty), Field(&User::Permissions, "permissions", kOmitEmpty),
    Field(&User::SubscriptionType, "subscription_type", kOmitEmpty),
    Field(&User::EncryptClaims, "encrypt_claims", kOmitEmpty), Field(&User::VerifiedBy, "verified_by", kOmitEmpty),
    Field<FeaturesCodec>(&User::Features, "features", kOmitEmpty),
    Field(&User::Organizations, "organizations", kOmitEmpty), Field(&User::Identities, "identities", kOmitEmpty),
    Field(&User::Theme, "theme", kOmitEmpty), Field(&User::NameVerified, "name_verified", kOmitEmpty));

constexpr auto kClientVersionsConfig =
    json::Describe("ClientVersionsConfig", Field(&ClientVersionsConfig::Deprecated, "deprecated"),
                   Field(&ClientVersionsConfig::Minimum, "minimum"),
                   Field(&ClientVersionsConfig::LeadTimeWarning, "lead_time_warning"),
                   Field(&ClientVersionsConfig::LeadTimeError, "lead_time_error"));

// ClientVersions is itself a record, described by kClientVersionsConfig. No key here or in that
// table is optional.
constexpr auto kConfig = json::Describe(
    "Config", Field(&Config::ShortenerBase, "shortener_base"), Field(&Config::RootCAKey, "root_ca_key"),
    Field(&Config::EPrescriptionStorage, "eprescription_storage"), Field(&Config::ClientVersions, "client_versions"));

constexpr auto kHealthStatus =
    json::Describe("HealthStatus", Field(&HealthStatus::Description, "description"),
                   Field(&HealthStatus::ServiceName, "service_name"), Field(&HealthStatus::Status, "status"));

}  // namespace

// DecodeRecord and DecodeStrict pick one of these by the type of the record. They pass a fresh
// record and drop it on failure, so their callers do not see a half-filled one. A new record needs
// a table and an overload in this group and the next.
Status FromJson(const Json& v, Identity& out) { return json::Read(v, out, kIdentity); }
Status FromJson(const Json& v, Organization& out) { return json::Read(v, out, kOrganization); }
Status FromJson(const Json& v, Theme& out) { return json::Read(v, out, kTheme); }
Status FromJson(const Json& v, User& out) { return json::Read(v, out, kUser); }
Status FromJson(const Json& v, ClientVersionsConfig& out) { return json::Read(v, out, kClientVersionsConfig); }
Status FromJson(const Json& v, Config& out) { return json::Read(v, out, kConfig); }
Status FromJson(const Json& v, HealthStatus& out) { return json::Read(v, out, kHealthStatus); }

// ListJson and GivenListJson call these once per item to build lists of records.
Json ToJson(const Identity& v) { return json::Write(v, kIdentity); }
Json ToJson(const Organization& v) { return json::Write(v, kOrganization); }
Json ToJson(const Theme& v) { return json::Write(v, kTheme); }
Json ToJson(const User& v) { return json::Write(v, kUser); }
Json ToJson(const ClientVersionsConfig& v) { return json::Write(v, kClientVersionsConfig); }
Json ToJson(const Config& v) { return json::Write(v, kConfig); }
Json ToJson(const HealthStatus& v) { return json::Write(v, kHealthStatus); }

}  // namespace norvanta::api
