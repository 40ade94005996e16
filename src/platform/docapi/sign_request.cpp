/*
 * Sends documents for signing and follows the request to its outcome. FileSignRequest posts the
 * list and returns the first answer; the caller passes that answer to PollSignatureResponse, which
 * returns it at once on success and otherwise polls fileStatus through the shared loop.
 */
#include <fmt/format.h>

#include "platform/docapi/default_client.hpp"
#include "platform/docapi/request.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::docapi {

namespace {

// One hour, against the 120 s of kMaxPollWait, because a person has to open the link and sign.
constexpr auto kMaxWaitWithSignURL = std::chrono::seconds(3600);

}  // namespace

Result<model::FileSignResponse> defaultClient::FileSignRequest(const Context& ctx,
                                                               const std::vector<model::FileSignRequest>& requests,
                                                               const FileSignRequestOptions& sign_options) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  // Starting from an array makes an empty input go out as "[]" and not as null.
  model::Json list = model::Json::array();
  for (const auto& r : requests) list.push_back(model::ToJson(r));
  auto request = NV_TRY(api::calls::NewJsonRequest(rctx, "POST", baseURL + "/file/sign", list));
  // Must follow the building of the request, since it rewrites the query of the URL already set
  // there.
  sign_options.writeToRequest(request);

  auto response = NV_TRY(detail::Exchange(rctx, *client, std::move(request)));
  // The whole body is the one answer: text after it is an error.
  return json::DecodeStrict<model::FileSignResponse>(response.body, memory::AllowanceOf(rctx));
}

Result<model::FileSignResponse> defaultClient::fileStatus(const Context& ctx, const std::string& request_id) const {
  return detail::GetRecord<model::FileSignResponse>(
      ctx, *client, fmt::format("{}/file/sign/{}", baseURL, urls::PathSegment(request_id)));
}

Result<model::FileSignResponse> defaultClient::PollSignatureResponse(const Context& ctx,
                                                                     const model::FileSignResponse& first,
                                                                     const FileStatusHandler& handler) const {
  if (first.Status == "success") {
    logs::Info(ctx, "successful response from sign endpoint, no solicitation needed");
    return first;
  }
  // Without an identifier there is no status URL to ask. Any other first answer is polled, even
  // one with a failed status; the failure is then judged from the status answers.
  if (first.RequestID.empty()) return Fail(detail::MissingRequestID(ctx));

  logs::Info(ctx, "got request id, trying to poll it", {{"request_id", first.RequestID}});
  const auto max_wait = first.SignURL.empty() ? detail::kMaxPollWait : kMaxWaitWithSignURL;

  detail::PollSteps steps;
  // Capturing this is sound because the steps are used only until PollUntilDone returns, within
  // this call.
  steps.status = [this](const Context& c, const std::string& id) { return fileStatus(c, id); };
  steps.beforeStatus = [](const Context& c, const std::string& id) {
    logs::Debug(c, "Solicitation of request", {{"request_id", id}});
  };
  steps.afterStatus = [](const Context& c, const std::string& id, const std::string& status) {
    logs::Info(c, "Solicitation of request", {{"request_id", id}, {"result_status", status}});
  };
  return detail::PollUntilDone(ctx, first.RequestID, handler, options_.Polling, max_wait, steps);
}

}  // namespace norvanta::docapi
