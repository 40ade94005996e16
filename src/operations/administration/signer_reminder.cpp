// Reminding the signer of a signature request named by its link.
#include <fmt/format.h>

#include "archive/client/signature_request_url.hpp"
#include "operations/administration/admin_error.hpp"
#include "operations/service/service.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/url.hpp"
#include "platform/urlschemas/multidoc_url.hpp"

namespace norvanta::operations {

namespace {

// The request identifier a link names: its "signatureRequestID", else its "srID", else the
// one of its multi-document form; "" when none.
std::string ReminderRequestID(std::string_view link, const urls::URL& url) {
  const urls::Values query = url.Query();
  std::string id = query.Get("signatureRequestID");
  if (id.empty()) id = query.Get("srID");
  if (id.empty()) {
    auto [multidoc, not_multidoc] = urlschemas::ParseMultidocURL(link);
    if (!not_multidoc) id = multidoc.GetSignatureRequestID();
  }
  return id;
}

}  // namespace

Status Service::SendReminder(const Context& ctx, std::string_view link, std::string_view message) const {
  if (link.empty()) {
    return Fail(admin::NewError(ctx, errors::codes::kMissingParameter, "Signature request URL is required"));
  }
  // The link carries the request key in its fragment and may carry a signer token: logs and
  // errors show it only with the key digested and without the token.
  auto url = urls::ParseURL(link);
  if (!url) {
    const std::string shown = urls::DigestedFragmentURL(link);
    logs::Error(ctx, "Failed to parse signature request URL", {{"error", url.error()}, {"url", shown}});
    return Fail(admin::InputError(ctx, fmt::format("Invalid signature request URL: {}", shown), url.error()));
  }
  const std::string id = ReminderRequestID(link, *url);
  if (id.empty()) {
    logs::Error(ctx, "Could not extract signature request ID from URL", {{"url", archive::client::LoggedLink(*url)}});
    return Fail(admin::InputError(ctx,
                                  "Could not extract signature request ID from URL. Make sure the URL contains "
                                  "signatureRequestID or srID parameter."));
  }
  auto sent = apiClient()->SendReminder(ctx, id, message);
  if (!sent) {
    logs::Failure(ctx, sent.error(), "Failed to send reminder",
                  {{"error", sent.error()}, {"signature_request_id", id}});
    return Fail(errors::HandleAPIError(ctx, sent.error()));
  }
  logs::Info(ctx, "Reminder sent successfully", {{"signature_request_id", id}});
  return {};
}

}  // namespace norvanta::operations
