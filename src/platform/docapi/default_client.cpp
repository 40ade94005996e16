#include "platform/docapi/default_client.hpp"

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/config/config.hpp"
#include "platform/docapi/archive_origins.hpp"
#include "platform/docapi/request.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/docapi/workflow_session_client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::docapi {

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

defaultClient::defaultClient(std::shared_ptr<authentication::Client> keycloak, std::string base,
                             std::string authorization, ClientOptions opts)
    : baseURL(std::move(base)),
      keycloakClient(std::move(keycloak)),
      authHeader(std::move(authorization)),
      options_(std::move(opts)) {
  const std::string& user_agent = options_.UserAgent;
  // The configured Authorization goes to the API base's origin only; short-link look-ups also
  // send it to the configured short-link service.
  const std::vector<std::string> origins{baseURL};
  client = std::make_shared<http::Client>(
      http::ClientOptions{api::NewNorvantaTransport(user_agent, authHeader, origins), kTimeout,
                          http::RedirectPolicy::kFollow, http::kMaxRecordBytes});
  noRedirectClient = std::make_shared<http::Client>(http::ClientOptions{
      api::NewNorvantaTransport(user_agent, authHeader, config::ShortLinkLookUpBases(origins, options_.ShortLinkBases)),
      kTimeout, http::RedirectPolicy::kReturnRedirect, http::kMaxRecordBytes});
}

ClientOptions ClientOptionsFor(const config::Config& config, std::string user_agent) {
  ClientOptions options;
  options.StorageURL = config.StorageURL;
  options.MaxDocumentBytes = config.MaxDocumentBytes;
  options.ArchiveOrigins = ArchiveOriginsOf(config);
  options.ShortLinkBases = config::ShortLinkBases(config);
  options.UserAgent = std::move(user_agent);
  return options;
}

std::shared_ptr<Client> NewClient(std::shared_ptr<authentication::Client> keycloak, std::string base_url,
                                  std::string authorization, ClientOptions options) {
  if (isWorkflowSessionBaseURL(base_url)) {
    return newWorkflowSessionClient(std::move(keycloak), std::move(base_url), std::move(authorization),
                                    std::move(options));
  }
  return std::make_shared<defaultClient>(std::move(keycloak), std::move(base_url), std::move(authorization),
                                         std::move(options));
}

std::shared_ptr<Client> defaultClient::WithAuthToken(std::string_view authorization) const {
  return NewClient(keycloakClient, baseURL, std::string(authorization), options_);
}

Result<model::User> defaultClient::User(const Context& ctx) const {
  return detail::GetRecord<model::User>(ctx, *client, baseURL + "/user");
}

Result<model::GetSignaturesResponse> defaultClient::GetFilesSignatures(
    const Context& ctx, const std::vector<std::string>& file_i_ds) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  std::string ids;
  for (const auto& id : file_i_ds) {
    if (!ids.empty()) ids.push_back(',');
    ids += urls::QueryEscape(id);
  }
  auto response = NV_TRY(client->Do(detail::NewRequest(rctx, "GET", baseURL + "/signature?file_ids=" + ids)));
  if (auto s = statusCodeToError(rctx, response); !s) {
    logs::Error(rctx, "Could not fetch files signatures.", {{"error", s.error()}});
    return Fail(s.error());
  }
  return json::DecodeRecord<model::GetSignaturesResponse>(response.body, memory::AllowanceOf(rctx));
}

Result<std::vector<model::SignatureRequestResponse>> defaultClient::ListFileSignatureRequests(
    const Context& ctx, std::string_view file_id) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  auto url = fmt::format("{}/signature/{}/request", baseURL, urls::PathSegment(file_id));
  auto response = NV_TRY(detail::Exchange(rctx, *client, detail::NewRequest(rctx, "GET", std::move(url))));
  return json::DecodeRecords<model::SignatureRequestResponse>(response.body, "SignatureRequestResponse",
                                                              memory::AllowanceOf(rctx));
}

Result<model::SignatureRequestResponse> defaultClient::GetSignatureRequest(const Context& ctx,
                                                                           std::string_view id) const {
  return detail::GetRecord<model::SignatureRequestResponse>(
      ctx, *client, fmt::format("{}/signature/request/{}", baseURL, urls::PathSegment(id)));
}

Status defaultClient::ShortenerPut(const Context& ctx, std::string_view identifier, std::string_view file_url) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  model::ShortenerRequest body{std::string(identifier), std::string(file_url)};
  auto request = NV_TRY(api::calls::NewJsonRequest(rctx, "POST", baseURL + "/shortener", model::ToJson(body)));
  auto with_bearer = NV_TRY(detail::AddBearer(rctx, keycloakClient.get(), std::move(request)));
  auto response = NV_TRY(client->Do(std::move(with_bearer)));
  if (response.status != 200) return Fail(fmt::format("unexpected status code {}", response.status));
  return {};
}

Result<std::string> defaultClient::StoragePut(const Context& ctx, std::shared_ptr<http::BodySource> data) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  http::Request request = detail::NewRequest(rctx, "POST", baseURL + "/storage");
  request.header.Set("Content-Type", "application/octet-stream");
  request.body_source = std::move(data);
  auto response = NV_TRY(detail::Exchange(rctx, *client, std::move(request)));
  auto value = NV_TRY(
      json::DecodeShaped(response.body, json::Shape::Scalar(), json::Extent::kFirstValue, memory::AllowanceOf(rctx)));
  if (!value.is_string()) {
    return Fail("json: " + json::TypeMismatch("stored document identifier", "a text", value));
  }
  return value.get<std::string>();
}

Result<model::AcquireLockResponse> defaultClient::AcquireDocumentLock(const Context& ctx, std::string_view bucket,
                                                                      std::string_view document_id,
                                                                      bool skip_lock) const {
  // The lock travels with the caller's own trace context.
  std::string url =
      fmt::format("{}/lock/{}/{}/write", baseURL, urls::PathSegment(bucket), urls::PathSegment(document_id));
  if (skip_lock) url += "?skipLock=true";
  http::Request request = detail::NewRequest(ctx, "POST", std::move(url));
  if (keycloakClient) {
    auto with_bearer = keycloakClient->AddKeycloakHTTPHeader(ctx, request);
    if (with_bearer) {
      request = std::move(*with_bearer);
    } else {
      logs::Info(ctx, "No auth token available", {{"error", with_bearer.error()}});
    }
  }
  auto response = NV_TRY(detail::Exchange(ctx, *client, std::move(request)));
  return json::DecodeRecord<model::AcquireLockResponse>(response.body, memory::AllowanceOf(ctx));
}

Result<std::string> defaultClient::TryResolveShortenedURL(const Context& ctx, std::string_view url) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));
  auto response = NV_TRY(noRedirectClient->Do(detail::NewRequest(rctx, "GET", std::string(url))));
  if (response.status >= 404) {
    auto s = statusCodeToError(rctx, response);
    return Fail(s.error());
  }
  std::string location = response.header.Get("Location");
  if (location.empty()) return std::string(url);
  // A relative Location names a link on the short link's own origin (RFC 3986, section 5).
  return urls::ResolveReference(url, location);
}

Result<std::string> defaultClient::TryResolveShortenedDocumentURL(const Context& ctx, std::string_view url) const {
  auto resolved = NV_TRY(TryResolveShortenedURL(ctx, url));
  auto parsed = NV_TRY(urls::ParseURL(resolved));
  std::string file = parsed.Query().Get("file");
  if (!file.empty()) return file;
  return std::string(url);
}

}  // namespace norvanta::docapi
