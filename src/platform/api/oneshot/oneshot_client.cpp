/*
 * Talks to the one-shot service over HTTP: creating a process, reading it back and fetching its
 * evidence archive. Each call renews the trace context, builds its request on the renewed context
 * and hands it to send, which adds the bearer header and the body limit. A 200 answer becomes a
 * record or a reader; other statuses become an error. The calls are const and share just the base
 * URL and the two clients fixed at construction, so they need no order among themselves.
 */
#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/oneshot/client.hpp"
#include "platform/http/status_text.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api::oneshot {

const Err ErrEvidenceNotFound = Err::New("evidence not found");
const Err ErrNoOneShotService = Err::New("this environment has no one-shot identification service");

namespace {

constexpr std::string_view kEmptyResponse = "empty response when CreateProcess";

using api::calls::NewRequest;
using json::DecodeStrict;

}  // namespace

// A null HTTP client is replaced by a default one, because send dereferences it unchecked. A null
// keycloak stays null, and send then skips the bearer step.
oneshotClient::oneshotClient(std::string base_url, std::shared_ptr<const http::Client> http_client,
                             std::shared_ptr<authentication::Client> keycloak)
    : apiBaseURL(std::move(base_url)),
      client(http_client ? std::move(http_client) : std::make_shared<const http::Client>()),
      keycloakClient(std::move(keycloak)) {}

std::shared_ptr<Client> NewClient(std::string api_base_url, std::shared_ptr<const http::Client> client,
                                  std::shared_ptr<authentication::Client> keycloak) {
  return std::make_shared<oneshotClient>(std::move(api_base_url), std::move(client), std::move(keycloak));
}

// The detail goes to the log and not into the returned error. With type "a", title "b" and detail
// "c", the log gets "a - b - c" and the caller "a - b".
Err oneshotClient::error(const Context& ctx, const ErrorResponse& response) const {
  logs::Error(ctx, fmt::format("{} - {} - {}", response.Type, response.Title, response.Detail));
  return Err::New(fmt::format("{} - {}", response.Type, response.Title));
}

Result<http::Response> oneshotClient::send(const Context& ctx, http::Request request,
                                           std::string_view sending_line) const {
  // CreateProcess and GetProcess rely on this check, having already joined their path to a
  // possibly empty base. It comes before the bearer step, so no token is asked for when nothing
  // can be sent.
  if (!Available()) return Fail(ErrNoOneShotService);
  if (keycloakClient) {
    // The request is moved into the call and must be taken back from its result, as the moved-from
    // one can't be relied on. A failure here returns before anything is sent.
    auto with_bearer = NV_TRY(keycloakClient->AddKeycloakHTTPHeader(ctx, std::move(request)));
    request = std::move(with_bearer);
  }
  logs::Debug(ctx, sending_line);
  // Zero means that the caller chose no limit. DownloadEvidences sets its own, which stays in
  // force.
  if (request.max_body_bytes == 0) request.max_body_bytes = http::kMaxRecordBytes;
  return client->Do(std::move(request));
}

Result<CreateProcessResponse> oneshotClient::CreateProcess(const Context& ctx,
                                                           const CreateProcessRequest& process_request) const {
  logs::Debug(ctx, "CreateProcess Attempt to CreateProcess for");
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));

  // Encoding comes before the request is built, so a failure here ends the call with nothing sent.
  auto body = json::Encode(ToJson(process_request));
  if (!body) return Fail(fmt::format("unmarshalling createProcessRequest: {}", DefaultText(process_request)));
  http::Request request = NewRequest(rctx, "POST", apiBaseURL + "/process?name=qes-ident-oneshot-veltor");
  request.body = std::move(*body);
  request.header.Set("Content-Type", "application/json");
  // The language travels twice when it is set, as this header and as "accept_language" in the
  // body. When empty, only the header is left out.
  if (!process_request.AcceptLanguage.empty()) request.header.Set("Accept-Language", process_request.AcceptLanguage);

  auto response = NV_TRY(send(rctx, std::move(request), "CreateProcess Attempt to sent http request"));
  logs::Info(rctx, "CreateProcess got http response", {{"response_status_code", response.status}});

  // An error body that can't be decoded makes the call fail with the decoding error, through
  // NV_TRY, and not with the service's type and title.
  if (response.status != 200) {
    auto error_body = NV_TRY(DecodeStrict<ErrorResponse>(response.body, memory::AllowanceOf(rctx)));
    return Fail(error(rctx, error_body));
  }
  if (response.body.empty()) return Fail(std::string(kEmptyResponse));
  return DecodeStrict<CreateProcessResponse>(response.body, memory::AllowanceOf(rctx));
}

Result<OneShotProcess> oneshotClient::GetProcess(const Context& ctx, std::string_view process_id) const {
  logs::Debug(ctx, "GetProcess Attempt to GetProcess for");
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));

  http::Request request = NewRequest(rctx, "GET", apiBaseURL + "/process/" + urls::PathSegment(process_id));
  auto response = NV_TRY(send(rctx, std::move(request), "GetProcess Attempt to sent http request"));
  logs::Info(rctx, "GetProcess got http response status", {{"response_status_code", response.status}});

  if (response.status == 200) {
    if (response.body.empty()) return Fail(std::string(kEmptyResponse));
    return DecodeStrict<OneShotProcess>(response.body, memory::AllowanceOf(rctx));
  }
  // An error answer without a body has no type or title to decode, so the status line becomes the
  // message.
  if (response.body.empty()) {
    return Fail(fmt::format("error response on CreateProcess, Status: {}", http::StatusLine(response)));
  }
  auto error_body = NV_TRY(DecodeStrict<ErrorResponse>(response.body, memory::AllowanceOf(rctx)));
  return Fail(error(rctx, error_body));
}

Result<std::unique_ptr<ReadCloser>> oneshotClient::DownloadEvidences(const Context& ctx,
                                                                     std::string_view evidence_path) const {
  logs::Debug(ctx, "oneshotClient DownloadEvidences attempt");
  // Tested here as well as in send, because an empty base could otherwise be reported as a bad
  // path instead of ErrNoOneShotService.
  if (!Available()) return Fail(ErrNoOneShotService);
  // The path comes from the service's answer: it may only name a resource of the one-shot
  // service itself, never another host.
  std::string url = apiBaseURL + std::string(evidence_path);
  // Both are parsed so that their origins can be compared. The leading slash is required because
  // the path is appended directly: after a base ending in host "a", the text ".b/x" would run on
  // into host "a.b". The null tests stand before the comparison, which dereferences both results.
  auto base = urls::ParseRequestUrl(apiBaseURL);
  auto target = urls::ParseRequestUrl(url);
  if (!evidence_path.starts_with('/') || !base || !target || base->Origin() != target->Origin()) {
    return Fail(fmt::format("evidences path {} is not a path on the one-shot service",
                            logs::Quote(std::string(evidence_path))));
  }

  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  http::Request request = NewRequest(rctx, "GET", std::move(url));
  // Setting the limit here keeps send from putting the record limit in its place.
  request.max_body_bytes = kMaxEvidenceBytes;
  request.answer_is_record = false;
  auto response = NV_TRY(send(rctx, std::move(request), "DownloadEvidences Attempt to sent http request"));

  if (response.status == 200) {
    logs::Info(rctx, "DownloadEvidences got http response status", {{"response_status_code", response.status}});
    // The body has already been received, so it is moved into the reader instead of being copied.
    return NewBytesReadCloser(std::move(response.body));
  }
  logs::Error(rctx, "DownloadEvidences got http response status", {{"response_status_code", response.status}});
  // Only 404 gets an error that callers can compare with; the other statuses differ just in their
  // text.
  if (response.status == 404) return Fail(ErrEvidenceNotFound);
  return Fail(fmt::format("DownloadEvidences error response, Status: {}", http::StatusLine(response)));
}

}  // namespace norvanta::api::oneshot
