#pragma once
// Records of the account, the service's own configuration and its health.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/features.hpp"
#include "platform/json/id.hpp"
#include "platform/json/list.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

// One identity verification of a person.
struct Identity {
  std::string UID;                    // "uid"
  std::string UserUID;                // "user_uid"
  std::string Issuer;                 // "issuer"
  std::string Status;                 // "status"
  std::string VerificationUrl;        // "verification_url"
  std::string VerificationId;         // "verification_id"
  std::string EvidenceUrl;            // "evidence_url"
  std::string Proof;                  // "proof"
  std::string Name;                   // "name"
  std::string GivenName;              // "given_name"
  std::string FamilyName;             // "family_name"
  std::string Birthday;               // "birthday"
  std::string Email;                  // "email", omitted when empty
  std::string PhoneNumber;            // "phone_number", omitted when empty
  std::string SignatureLevel;         // "signature_level", omitted when empty
  std::string SignatureJurisdiction;  // "signature_jurisdiction", omitted when empty
  std::string DocumentType;           // "document_type", omitted when empty
  std::string Reason;                 // "reason", omitted when empty
  std::string IdentificationMethod;   // "identification_method"
  std::string AppDomain;              // "app_domain", omitted when empty
};

struct Organization {
  json::Id ID;                        // "id": a number or a text, as the service sent it
  std::string Name;                   // "name", omitted when empty
  std::string BaseURL;                // "base_url", omitted when empty
  std::string SubscriptionType;       // "subscription_type", omitted when empty
  std::optional<std::int64_t> Quota;  // "quota", omitted when absent
};

// The account's brand theme.
struct Theme {
  std::string Name;  // "name"
};

// The account. Every member is left out of its JSON when empty.
struct User {
  json::Id Id;                    // a number or a text, as the service sent it
  std::string UUID;               // "uid"
  std::string ExternalAccountId;  // "external_id"
  std::string Email;
  std::string Title;
  std::string Name;
  std::string FirstName;    // "first_name"
  std::string MiddleNames;  // "middle_names"
  std::string LastName;     // "last_name"
  std::string Affiliation;
  std::string Address;
  std::string PostalCode;  // "postalcode"
  std::string Location;
  std::string EthAddress;  // "eth_address"
  std::optional<std::int64_t> Quota;
  bool Disabled = false;
  std::string FileSuffix;  // "file_suffix"
  json::List<std::string> Permissions;
  std::string SubscriptionType;  // "subscription_type"
  bool EncryptClaims = false;    // "encrypt_claims"
  std::string VerifiedBy;        // "verified_by"
  api::Features Features;
  json::List<Organization> Organizations;
  json::List<Identity> Identities;
  std::optional<api::Theme> Theme;
  bool NameVerified = false;  // "name_verified"
};

// The service's client-version policy, evaluated by the command line.
struct ClientVersionsConfig {
  std::map<std::string, json::Time> Deprecated;  // "deprecated": client name → RFC 3339 time
  std::map<std::string, std::string> Minimum;    // "minimum": client name → minimum version
  std::chrono::nanoseconds LeadTimeWarning{0};   // "lead_time_warning", integer nanoseconds
  std::chrono::nanoseconds LeadTimeError{0};     // "lead_time_error", integer nanoseconds
};

// The service's own configuration (not an environment record).
struct Config {
  std::string ShortenerBase;            // "shortener_base"
  std::string RootCAKey;                // "root_ca_key"
  std::string EPrescriptionStorage;     // "eprescription_storage"
  ClientVersionsConfig ClientVersions;  // "client_versions"
};

struct HealthStatus {
  std::string Description;  // "description"
  std::string ServiceName;  // "service_name"
  std::string Status;       // "status"
};

// The failure of Health to read its list, with what was read: every entry that decoded, an
// entry with a member of the wrong type as far as it decoded. Find it with errors::As.
struct HealthDecodeError {
  std::vector<HealthStatus> Statuses;
  Err Cause;

  std::string Text() const { return Cause.Text(); }
  Err Unwrap() const { return Cause; }
};

// Decoding from the service's JSON (null leaves the record as it is).
Status FromJson(const nlohmann::ordered_json& v, Identity& out);
Status FromJson(const nlohmann::ordered_json& v, Organization& out);
Status FromJson(const nlohmann::ordered_json& v, Theme& out);
Status FromJson(const nlohmann::ordered_json& v, User& out);
Status FromJson(const nlohmann::ordered_json& v, ClientVersionsConfig& out);
Status FromJson(const nlohmann::ordered_json& v, Config& out);
Status FromJson(const nlohmann::ordered_json& v, HealthStatus& out);

// The wire JSON of the records (members in field order, empty members left out as marked).
nlohmann::ordered_json ToJson(const Identity& v);
nlohmann::ordered_json ToJson(const Organization& v);
nlohmann::ordered_json ToJson(const Theme& v);
nlohmann::ordered_json ToJson(const User& v);
nlohmann::ordered_json ToJson(const ClientVersionsConfig& v);
nlohmann::ordered_json ToJson(const Config& v);
nlohmann::ordered_json ToJson(const HealthStatus& v);

}  // namespace norvanta::api
