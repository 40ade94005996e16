// The caller's claims and entity settings (the reminder policy of an organisation).
#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::api {

namespace {

// A GET that carries "Content-Type: application/json" like every request of this area.
Result<http::Response> Get(const Context& rctx, const http::Client& client, std::string url) {
  // Takes the context its caller has already renewed and doesn't renew it again, so the request
  // and a later error carry the same trace.
  http::Request req = calls::NewRequest(rctx, "GET", std::move(url));
  req.header.Set("Content-Type", "application/json");
  return calls::Exchange(rctx, client, std::move(req));
}

// True for empty text and for text made only of the six ASCII whitespace characters: "" and " \n"
// are blank, " {}" is not. A no-break space counts as content.
bool Blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

}  // namespace

Result<std::vector<api::ClaimMetadata>> defaultClient::ClaimMetadata(const Context& ctx) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto response = NV_TRY(Get(rctx, *client, baseURL + "/claim"));
  return json::DecodeRecords<api::ClaimMetadata>(response.body, "ClaimMetadata", memory::AllowanceOf(rctx));
}

// On success the result is an object: null becomes an empty one, and an array, string or number
// fails with a type mismatch.
Result<nlohmann::json> defaultClient::Claim(const Context& ctx, std::string_view claim_id) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto response = NV_TRY(Get(rctx, *client, baseURL + "/claim/" + calls::Segment(claim_id)));
  auto v = NV_TRY(
      json::DecodeShaped(response.body, json::Shape::Whole(), json::Extent::kFirstValue, memory::AllowanceOf(rctx)));
  if (v.is_null()) return nlohmann::json::object();
  if (!v.is_object()) {
    return Fail("json: " + json::TypeMismatch("claim", "an object", v));
  }
  // A claim is a map: its members in byte order.
  auto claim = json::Unordered(v);
  if (!claim) return Fail("json: " + claim.error().Text());
  return claim;
}

Result<EntitySettings> defaultClient::GetSetting(const Context& ctx) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto response = NV_TRY(Get(rctx, *client, baseURL + "/setting"));
  // The whole body must be the one list.
  return json::DecodeRecords<EntitySetting>(response.body, "EntitySetting", memory::AllowanceOf(rctx),
                                            json::Extent::kWholeText);
}

// Failures come in two kinds: a failed request or an undecodable settings list is returned as an
// error, while a missing, blank or unparsable policy is a success holding std::nullopt.
Result<std::optional<OrgReminderSetting>> defaultClient::GetOrgReminder(const Context& ctx,
                                                                        std::string_view org_id) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto response = NV_TRY(Get(rctx, *client, baseURL + "/setting/" + calls::Segment(org_id)));
  auto settings = NV_TRY(json::DecodeRecords<EntitySetting>(response.body, "EntitySetting", memory::AllowanceOf(rctx)));

  // Points into settings, which must stay alive and unmodified until the value has been decoded.
  const EntitySetting* reminder = nullptr;
  for (const auto& setting : settings) {
    // The first entry with this ID wins; later duplicates are ignored.
    if (setting.ID == kOrgSigningProcessReminder) {
      reminder = &setting;
      break;
    }
  }
  if (reminder == nullptr || Blank(reminder->Value)) return std::optional<OrgReminderSetting>();
  auto policy = json::DecodeStrict<OrgReminderSetting>(reminder->Value, memory::AllowanceOf(rctx));
  if (!policy) {
    // The warning is the one trace of a malformed policy, since the caller gets the same
    // std::nullopt as for an absent one.
    logs::Warn(rctx, "Could not parse org reminder setting value",
               {{"org_id", std::string(org_id)}, {"error", policy.error()}});
    return std::optional<OrgReminderSetting>();
  }
  return std::optional<OrgReminderSetting>(std::move(*policy));
}

// The policy is encoded twice: first to JSON text, then as the string value of a single entry in
// an array. With Enforced true and the rest absent, Value holds {"enforced":true}, and its quotes
// are escaped in the body.
Status defaultClient::SetOrgReminder(const Context& ctx, std::string_view org_id,
                                     const OrgReminderSetting& setting) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto value = NV_TRY(json::Encode(ToJson(setting)));
  EntitySetting entry{std::string(kOrgSigningProcessReminder), std::move(value), ""};
  auto req = calls::NewJsonRequest(rctx, "POST", baseURL + "/setting/" + calls::Segment(org_id),
                                   json::WriteArray<EntitySetting>({entry}));
  if (!req) return Fail(req.error());
  // The answer's body is dropped; success means only that the status was below 400.
  NV_TRY(calls::Exchange(rctx, *client, std::move(req.value())));
  return {};
}

}  // namespace norvanta::api
