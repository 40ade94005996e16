#pragma once
// Records of the caller's claims and of entity settings (the reminder policy of an
// organisation's signing processes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace norvanta::api {

// Every member left out when empty.
struct ClaimMetadata {
  std::string UserUID;    // "user_uid"
  std::string ClaimHash;  // "claim_hash"
  std::string FileHash;   // "file_hash"
  std::string Scope;      // "scope"
};

using SettingKey = std::string;
inline constexpr std::string_view kOrgSigningProcessReminder = "organization.signingprocess.reminder";

// Every member always written.
struct EntitySetting {
  SettingKey ID;        // "id"
  std::string Value;    // "value"
  std::string Default;  // "default"
};
using EntitySettings = std::vector<EntitySetting>;

// Stored as JSON text in the value of the reminder setting.
struct OrgReminderSetting {
  bool Enforced = false;                  // "enforced"
  std::optional<std::int64_t> Intervals;  // "intervals", omitted when absent
  std::optional<std::int64_t> Max;        // "max", omitted when absent
  std::optional<std::string> Message;     // "message", omitted when absent
};

Status FromJson(const nlohmann::ordered_json& v, ClaimMetadata& out);
Status FromJson(const nlohmann::ordered_json& v, EntitySetting& out);
Status FromJson(const nlohmann::ordered_json& v, OrgReminderSetting& out);

nlohmann::ordered_json ToJson(const ClaimMetadata& v);
nlohmann::ordered_json ToJson(const EntitySetting& v);
nlohmann::ordered_json ToJson(const OrgReminderSetting& v);

}  // namespace norvanta::api
