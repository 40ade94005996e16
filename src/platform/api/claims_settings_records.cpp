/*
 * Converts the three settings and claim records to and from JSON, driven by one constexpr table
 * per record. Each FromJson and ToJson pair passes the same table to json::Read and json::Write,
 * so a key or omission rule changed there affects both directions.
 */
#include "platform/api/claims_settings_records.hpp"

#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

constexpr auto kClaimMetadata = json::Describe("ClaimMetadata", Field(&ClaimMetadata::UserUID, "user_uid", kOmitEmpty),
                                               Field(&ClaimMetadata::ClaimHash, "claim_hash", kOmitEmpty),
                                               Field(&ClaimMetadata::FileHash, "file_hash", kOmitEmpty),
                                               Field(&ClaimMetadata::Scope, "scope", kOmitEmpty));

// Without kOmitEmpty an empty string is still written, so the entry built by SetOrgReminder
// carries "default" as "".
constexpr auto kEntitySetting =
    json::Describe("EntitySetting", Field(&EntitySetting::ID, "id"), Field(&EntitySetting::Value, "value"),
                   Field(&EntitySetting::Default, "default"));

// Enforced has no kOmitEmpty, so a policy with nothing else set is written with "enforced" false
// instead of as an empty object.
constexpr auto kOrgReminderSetting = json::Describe(
    "OrgReminderSetting", Field(&OrgReminderSetting::Enforced, "enforced"),
    Field(&OrgReminderSetting::Intervals, "intervals", kOmitEmpty), Field(&OrgReminderSetting::Max, "max", kOmitEmpty),
    Field(&OrgReminderSetting::Message, "message", kOmitEmpty));

}  // namespace

Status FromJson(const Json& v, ClaimMetadata& out) { return json::Read(v, out, kClaimMetadata); }
Status FromJson(const Json& v, EntitySetting& out) { return json::Read(v, out, kEntitySetting); }
Status FromJson(const Json& v, OrgReminderSetting& out) { return json::Read(v, out, kOrgReminderSetting); }

Json ToJson(const ClaimMetadata& v) { return json::Write(v, kClaimMetadata); }
Json ToJson(const EntitySetting& v) { return json::Write(v, kEntitySetting); }
Json ToJson(const OrgReminderSetting& v) { return json::Write(v, kOrgReminderSetting); }

}  // namespace norvanta::api
