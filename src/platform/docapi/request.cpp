/*
 * Builds, authorizes and sends the requests of the document-side clients, with errors returned as
 * results.
 */
#include "platform/docapi/request.hpp"

namespace norvanta::docapi::detail {

http::Request NewRequest(const Context& ctx, std::string method, std::string url) {
  return api::calls::NewRequest(ctx, std::move(method), WithoutFragment(url));
}

Result<http::Request> AddBearer(const Context& ctx, const authentication::Client* keycloak, http::Request request) {
  if (keycloak == nullptr) return request;
  return keycloak->AddKeycloakHTTPHeader(ctx, std::move(request));
}

Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request) {
  auto response = client.Do(std::move(request));
  if (!response) return Fail(response.error());
  // A status of 400 or above becomes an error here, so callers decode only bodies of answers below
  // 400.
  if (auto s = statusCodeToError(rctx, *response); !s) return Fail(s.error());
  return response;
}

}  // namespace norvanta::docapi::detail
