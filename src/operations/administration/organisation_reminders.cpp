// The organisation's reminder setting for signing processes, and the caller's organisation.
#include <fmt/format.h>

#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations {

namespace {

// The argument checks and the organisation lookup below report through this one helper, so their
// errors share the missing-parameter code and the trace context of `ctx`. The last member stays
// empty because there is no underlying error to pass on.
Err ReminderParameterError(const Context& ctx, std::string message) {
  return errors::Error{errors::codes::kMissingParameter, std::move(message), tracing::GetTraceContext(ctx), {}};
}

}  // namespace

Result<std::optional<api::OrgReminderSetting>> Service::GetOrgProcessReminder(const Context& ctx,
                                                                              std::string_view org_id) const {
  // Refused before the service is called, so no request goes out without an organisation.
  if (org_id.empty()) return Fail(ReminderParameterError(ctx, "Organization ID is required"));
  return apiClient()->GetOrgReminder(ctx, org_id);
}

Status Service::SetOrgProcessReminder(const Context& ctx, std::string_view org_id,
                                      const api::OrgReminderSetting& setting) const {
  if (org_id.empty()) return Fail(ReminderParameterError(ctx, "Organization ID is required"));
  return apiClient()->SetOrgReminder(ctx, org_id, setting);
}

// Gives an identifier only when the choice is unambiguous, that is for exactly one organisation.
// With two, the error text reads "Caller belongs to 2 organisations" and nothing is picked.
Result<std::string> Service::ResolveOrganizationID(const Context& ctx) const {
  auto user = NV_TRY(apiClient()->User(ctx));
  const auto& organizations = user.Organizations;
  if (organizations.empty()) return Fail(ReminderParameterError(ctx, "Caller does not belong to any organisation"));
  if (organizations.size() > 1) {
    return Fail(ReminderParameterError(
        ctx, fmt::format("Caller belongs to {} organisations; pass --org-id to disambiguate", organizations.size())));
  }
  // The two checks above leave exactly one element, which is what makes front() valid here.
  return organizations.front().ID.Text();
}

}  // namespace norvanta::operations
