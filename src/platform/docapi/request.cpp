#include "platform/docapi/request.hpp"

namespace norvanta::docapi::detail {

std::string WithoutFragment(std::string url) {
  if (auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  return url;
}

http::Request NewRequest(const Context& ctx, std::string method, std::string url) {
  return api::detail::NewRequest(ctx, std::move(method), WithoutFragment(std::move(url)));
}

Result<http::Request> AddBearer(const Context& ctx, const authentication::Client* keycloak, http::Request request) {
  if (keycloak == nullptr) return request;
  return keycloak->AddKeycloakHTTPHeader(ctx, std::move(request));
}

}  // namespace norvanta::docapi::detail
