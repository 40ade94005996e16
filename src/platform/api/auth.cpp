// Authentication of service calls: Login with "api-key" or "token-exchange" parameters.
#include <map>

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/strings/text_split.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

namespace {

// Joined with a short name to form the full type, for example
// "urn:ietf:params:oauth:token-type:jwt".
constexpr std::string_view kTokenTypePrefix = "urn:ietf:params:oauth:token-type:";
constexpr std::string_view kRedacted = "[redacted]";

struct TokenExchangeParams {
  std::string tokenType;
  std::string tenant;
  std::string provider;
  std::string clientID;
  std::string clientSecret;
};

// Matches without regard to ASCII case and returns the lower-case form, so "JWT" becomes "jwt" and
// fits straight behind kTokenTypePrefix. The error shows the value as it was given.
Result<std::string> tokenTypeFromString(const std::string& value) {
  std::string lower = strings::ToLowerAscii(value);
  if (lower == "jwt" || lower == "access_token") return lower;
  return Fail(fmt::format("invalid token type: {}", value));
}

// The form body with the secret values shown as "[redacted]".
std::string RedactedForm(const urls::Values& form) {
  std::string out;
  for (const auto& [key, list] : form.map()) {
    // These names must match the keys set in handleTokenExchange. A further secret member of the
    // form has to be added here too, or its value would appear in the debug log.
    bool secret = key == "client_secret" || key == "subject_token";
    for (const auto& value : list) {
      if (!out.empty()) out.push_back('&');
      out += urls::QueryEscape(key) + "=" + (secret ? std::string(kRedacted) : urls::QueryEscape(value));
    }
  }
  return out;
}

}  // namespace

// The authorization header is checked before the parameters, so a malformed header fails whatever
// the login type is. The api-key branch returns the bare token, while the token-exchange branch
// returns a complete "Bearer ..." value.
Result<std::string> defaultClient::Login(const Context& ctx, std::string_view params,
                                         std::string_view authorization) const {
  // Exactly one space is accepted and "Bearer" is case-sensitive: "Bearer abc" gives two parts,
  // while "bearer abc" is refused.
  const std::vector<std::string_view> auth = strings::SplitAt(authorization, ' ');
  if (auth.size() != 2 || auth[0] != "Bearer") return Fail("invalid auth header");
  const std::string token(auth[1]);

  const std::vector<std::string_view> pieces = strings::SplitAt(params, ';');
  // Only the first piece is logged, because the later ones can carry a client_secret.
  logs::Info(Context(), "Logging in", {{"token_type", std::string(pieces[0])}});

  if (pieces[0] == "api-key") {
    if (pieces.size() != 2) return Fail("malformed api-key token");
    return token;
  }
  if (pieces[0] == "token-exchange") {
    return handleTokenExchange(ctx, std::vector<std::string>(pieces.begin() + 1, pieces.end()), token);
  }
  return Fail(fmt::format("invalid token type: {}", pieces[0]));
}

// Takes the pieces after "token-exchange" as key=value settings, fills the gaps from the client's
// own members, posts the form to the tenant's token endpoint and returns the new token as a header
// value.
Result<std::string> defaultClient::handleTokenExchange(const Context& ctx, const std::vector<std::string>& pieces,
                                                       const std::string& token) const {
  // parseExchangeParameters
  std::map<std::string, std::string> given;
  // A repeated key keeps its last value. A key that is not looked up below is stored but has no
  // effect. A piece with a second '=' splits into more than two parts and fails the whole login.
  for (const auto& piece : pieces) {
    const std::vector<std::string_view> kv = strings::SplitAt(piece, '=');
    if (kv.size() != 2) return Fail("invalid token-exchange");
    given[std::string(kv[0])] = kv[1];
  }
  // A key given with an empty value counts as given, so the fallback is not used for it.
  auto value = [&](const char* key, const std::string& fallback) {
    auto it = given.find(key);
    return it != given.end() ? it->second : fallback;
  };
  TokenExchangeParams p;
  auto type = NV_TRY(tokenTypeFromString(value("type", "jwt")));
  p.tokenType = type;
  p.tenant = value("tenant", tenant);
  p.provider = value("provider", defaultTokenIssuer);
  // Covers both an empty setting and an empty default: with tenant "acme" and no provider from
  // either, subject_issuer becomes "acme".
  if (p.provider.empty()) p.provider = p.tenant;
  p.clientID = value("client_id", clientID);
  if (p.clientID.empty()) p.clientID = p.tenant;
  p.clientSecret = value("client_secret", clientSecret);
  if (p.clientSecret.empty()) p.clientSecret = p.tenant;

  urls::Values form;
  form.Set("client_id", p.clientID);
  form.Set("client_secret", p.clientSecret);
  form.Set("grant_type", "urn:ietf:params:oauth:grant-type:token-exchange");
  form.Set("requested_token_type", std::string(kTokenTypePrefix) + "access_token");
  form.Set("scope", "openid email profile");
  form.Set("subject_issuer", p.provider);
  form.Set("subject_token", token);
  form.Set("subject_token_type", std::string(kTokenTypePrefix) + p.tokenType);

  // The level is tested first so that the redacted copy of the form is built only when it will be
  // logged.
  if (logs::Default().Enabled(ctx, logs::Level::Debug)) {
    logs::Debug(ctx, "Sending token-exchange request", {{"body", RedactedForm(form)}});
  }

  // The tenant stands as one path segment, so it cannot change the identity server's path.
  http::Request request = calls::NewRequest(
      ctx, "POST", fmt::format("{}/realms/{}/protocol/openid-connect/token", keycloakURL, calls::Segment(p.tenant)));
  request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  request.header.Set("Accept", "application/json");
  request.body = form.Encode();
  // The form carries the client secret and the subject token: a redirect never takes them to
  // another origin.
  request.credentials_in_body = true;

  auto response = NV_TRY(noAuthClient->Do(std::move(request)));
  // Only 200 counts as success; another 2xx status ends in the error below. The answer does not
  // pass through statusCodeToError, so the caller gets a plain error and not an ApiError.
  if (response.status == 200) {
    auto access_token = NV_TRY(DecodeTokenExchangeResponse(response.body, memory::AllowanceOf(ctx)));
    logs::Info(ctx, "Successfully exchanged token");
    return "Bearer " + access_token;
  }
  // The body goes to the log alone; the returned error names just the status.
  logs::Error(ctx, "Unexpected status code",
              {{"status", response.status}, {"body", errors::QuotedBody(response.body)}});
  return Fail(fmt::format("unexpected status code: {}", response.status));
}

// Decodes the first JSON value of the answer and takes its access_token, failing when that is
// absent or empty.
Result<std::string> DecodeTokenExchangeResponse(std::string_view body, memory::ByteAllowance* room) {
  static const json::Shape answer_shape = json::Shape::Scalars({"access_token"});
  auto answer = NV_TRY(json::DecodeShaped(body, answer_shape, json::Extent::kFirstValue, room));
  std::string access_token;
  json::FieldReader r(answer, "tokenExchangeResponse");
  r.Text("access_token", access_token);
  // Must come before the emptiness test, so that a reading error is reported as such and not as a
  // missing token.
  NV_TRY(r.Done());
  if (access_token.empty()) return Fail("missing access_token in response");
  return access_token;
}

// Without AuthParams the given header is returned unchanged and no request is made. Otherwise a
// client is created just for this login.
Result<std::string> ResolveAuthHeader(const Context& ctx, const ClientParams& params) {
  if (params.AuthParams.empty()) return params.AuthHeader;
  auto result = NewClient(params)->Login(ctx, params.AuthParams, params.AuthHeader);
  if (!result) {
    logs::Warn(ctx, "failed to login user", {{"error", result.error()}});
    return Fail(result.error());
  }
  return result;
}

// params is taken by value, so the caller's copy keeps its original header and login parameters.
Result<std::shared_ptr<Client>> LoginAndCreateClient(const Context& ctx, ClientParams params) {
  auto auth = NV_TRY(ResolveAuthHeader(ctx, params));
  params.AuthHeader = std::move(auth);
  // The header now holds the result of the login. With the parameters still set, ResolveAuthHeader
  // would log in a second time using that result as its input.
  params.AuthParams.clear();
  return NewClient(params);
}

}  // namespace norvanta::api
