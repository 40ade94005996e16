#include "platform/api/claims_settings_records.hpp"

#include "platform/api/record_json.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

Status FromJson(const Json& v, ClaimMetadata& out) {
  FieldReader r(v, "ClaimMetadata");
  r.Text("user_uid", out.UserUID);
  r.Text("claim_hash", out.ClaimHash);
  r.Text("file_hash", out.FileHash);
  r.Text("scope", out.Scope);
  return r.Done();
}

Status FromJson(const Json& v, EntitySetting& out) {
  FieldReader r(v, "EntitySetting");
  r.Text("id", out.ID);
  r.Text("value", out.Value);
  r.Text("default", out.Default);
  return r.Done();
}

Status FromJson(const Json& v, OrgReminderSetting& out) {
  FieldReader r(v, "OrgReminderSetting");
  r.Flag("enforced", out.Enforced);
  r.OptInt("intervals", out.Intervals);
  r.OptInt("max", out.Max);
  r.OptText("message", out.Message);
  return r.Done();
}

Json ToJson(const ClaimMetadata& v) {
  Json j = Json::object();
  PutIfSet(j, "user_uid", v.UserUID);
  PutIfSet(j, "claim_hash", v.ClaimHash);
  PutIfSet(j, "file_hash", v.FileHash);
  PutIfSet(j, "scope", v.Scope);
  return j;
}

Json ToJson(const EntitySetting& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["value"] = v.Value;
  j["default"] = v.Default;
  return j;
}

Json ToJson(const OrgReminderSetting& v) {
  Json j = Json::object();
  j["enforced"] = v.Enforced;
  PutIfSet(j, "intervals", v.Intervals);
  PutIfSet(j, "max", v.Max);
  PutIfSet(j, "message", v.Message);
  return j;
}

}  // namespace norvanta::api
