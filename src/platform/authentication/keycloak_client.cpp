/*
 * Exchanges a "user|password" authorization value for a bearer token and puts that token on an
 * outgoing request. AddKeycloakHTTPHeader decides whether an exchange is needed, jwtAccessToken
 * makes the call to the identity server, and DecodeJWTTokenResponse reads the answer. The settings
 * are fixed at construction and no token is kept between calls. A failure at any step is returned
 * in place of the request, so the caller gets nothing to send without its token.
 */
#include "platform/authentication/keycloak_client.hpp"

#include <fmt/format.h>

#include "platform/json/field_reader.hpp"
#include "platform/json/shaped_decode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::authentication {

keycloakClient::keycloakClient(std::string base_url, std::string auth_header, std::string client_id,
                               std::string realm_name, std::shared_ptr<http::Transport> transport)
    : baseURL(std::move(base_url)),
      client(http::ClientOptions{std::move(transport), std::chrono::seconds(20), http::RedirectPolicy::kFollow,
                                 http::kMaxRecordBytes}),
      authHeader(std::move(auth_header)),
      clientID(std::move(client_id)),
      realm(std::move(realm_name)) {}

// Takes the request by value and gives it back, so callers must go on with the returned one.
Result<http::Request> keycloakClient::AddKeycloakHTTPHeader(const Context& ctx, http::Request request) const {
  // The split is at the first bar: "ann|a|b" gives user "ann" and password "a|b". A password may
  // therefore contain bars, but a user name may not.
  size_t bar = authHeader.find('|');
  if (bar == std::string::npos) return request;
  std::string username = authHeader.substr(0, bar);
  std::string password = authHeader.substr(bar + 1);
  auto token = jwtAccessToken(ctx, username, password);
  if (!token) {
    logs::Error(ctx, "addKeycloakHeader JWTAccessToken", {{"error", token.error()}});
    return Fail(token.error());
  }
  request.header.Set("Authorization", "Bearer " + *token);
  return request;
}

Result<std::string> keycloakClient::jwtAccessToken(const Context& ctx, const std::string& username,
                                                   const std::string& password) const {
  // The renewed context serves the request, the memory allowance and the error log alike.
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));

  http::Request request;
  request.method = "POST";
  // The realm is escaped as a path segment, whereas the form values below need query escaping.
  request.url = fmt::format("{}/realms/{}/protocol/openid-connect/token", baseURL, urls::PathSegment(realm));
  request.ctx = rctx;
  request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  // Each value is escaped because "&" and "=" separate the form's fields. A password "a&b" sent as
  // it stands would end at "a".
  request.body = fmt::format("client_id={}&scope=openid&grant_type=password&username={}&password={}",
                             urls::QueryEscape(clientID), urls::QueryEscape(username), urls::QueryEscape(password));
  // Marks the request because its body holds the user name and password.
  request.credentials_in_body = true;

  auto response = NV_TRY(client.Do(std::move(request)));
  // Only a successful answer carries a token; anything else must not become an empty bearer.
  if (response.status < 200 || response.status > 299) {
    return Fail(fmt::format("unexpected status code: {}", response.status));
  }
  auto parsed = DecodeJWTTokenResponse(response.body, memory::AllowanceOf(rctx));
  if (!parsed) {
    logs::Error(rctx, "JWTAccessToken, Error parsing token", {{"error", parsed.error()}});
    return Fail(parsed.error());
  }
  // A successful answer may still lack the token, which would leave the string empty and produce a
  // header with nothing after "Bearer".
  if (parsed->AccessToken.empty()) return Fail("missing access_token in response");
  return parsed->AccessToken;
}

Result<JWTTokenResponse> DecodeJWTTokenResponse(std::string_view body, memory::ByteAllowance* room) {
  // Built once and reused. A field read below must also be named in this shape.
  static const json::Shape answer_shape =
      json::Shape::Scalars({"access_token", "expires_at", "issued_at", "token_type"});
  auto answer = NV_TRY(json::DecodeShaped(body, answer_shape, json::Extent::kFirstValue, room));
  JWTTokenResponse parsed;
  json::FieldReader r(answer, "JWTTokenResponse");
  r.Text("access_token", parsed.AccessToken);
  r.Int("expires_at", parsed.ExpiresAt);
  r.Int("issued_at", parsed.IssuedAt);
  r.Text("token_type", parsed.TokenType);
  // The single reads return nothing that is checked, so Done() is where a wrong field surfaces. It
  // has to run before `parsed` is handed out.
  NV_TRY(r.Done());
  return parsed;
}

// Leaves the transport at its default; a caller that wants its own must use the constructor
// directly.
std::shared_ptr<Client> NewKeycloakClient(std::string base_url, std::string auth_header, std::string client_id,
                                          std::string realm) {
  return std::make_shared<keycloakClient>(std::move(base_url), std::move(auth_header), std::move(client_id),
                                          std::move(realm));
}

}  // namespace norvanta::authentication
