/*
 * Runs a device login against the identity server over HTTP: RequestDeviceCode obtains a device
 * code tied to a fresh PKCE challenge, PollForToken trades that code and the matching verifier for
 * tokens, and RefreshAccessToken trades a refresh token for a new access token. The caller carries
 * the device code and verifier from the first step to the second, since only the HTTP client is
 * kept here between calls. Both token paths go through postTokenRequest, which turns unexpected
 * statuses into failures but hands back OAuth errors inside the decoded answer.
 */
#include "platform/credentials/device_login.hpp"

#include <openssl/sha.h>

#include <array>

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/time_point.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/http/client.hpp"
#include "platform/json/body.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/record.hpp"

namespace norvanta::credentials {

namespace {

const http::Client& IdentityClient() {
  // Device codes and tokens are small: an answer past the records' ceiling fails unread.
  static const http::Client client(http::ClientOptions{
      .transport = nullptr, .timeout = std::chrono::seconds(30), .max_body_bytes = http::kMaxRecordBytes});
  return client;
}

// Nothing is escaped or trimmed, so `base_url` has to come without a trailing slash, or the result
// holds "//realms".
std::string Endpoint(const std::string& base_url, const std::string& realm, std::string_view tail) {
  return fmt::format("{}/realms/{}/protocol/openid-connect/{}", base_url, realm, tail);
}

// Hands back the response whatever its status, so each caller judges that itself: 200 alone for a
// device code, 200 or 400 for tokens.
Result<http::Response> PostForm(const Context& ctx, const std::string& url, const urls::Values& form) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.ctx = ctx;
  request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  request.header.Set("Accept", "application/json");
  request.body = form.Encode();
  // The forms carry the device code, the PKCE verifier or the refresh token: a redirect never
  // takes them to another origin.
  request.credentials_in_body = true;
  return IdentityClient().Do(std::move(request));
}

Err MissingAccessToken() { return Err::New("token response without access token"); }

}  // namespace

Result<DeviceCodeResponse> DecodeDeviceCode(std::string_view body) {
  static const json::Shape device_code_shape = json::Shape::Scalars(
      {"device_code", "user_code", "verification_uri", "verification_uri_complete", "expires_in", "interval"});
  return json::DecodeObject<DeviceCodeResponse>(
      body, "DeviceCodeResponse",
      [](const json::Json& v, DeviceCodeResponse& d) {
        json::FieldReader r(v, "DeviceCodeResponse");
        r.Text("device_code", d.DeviceCode);
        r.Text("user_code", d.UserCode);
        r.Text("verification_uri", d.VerificationURI);
        r.Text("verification_uri_complete", d.VerificationURIComplete);
        r.Int("expires_in", d.ExpiresIn);
        r.Int("interval", d.Interval);
        return r.Done();
      },
      device_code_shape);
}

// Success and OAuth failure are decoded by the same reader, which is why "error" sits beside the
// token keys; callers look at Error first to tell the two apart.
Result<TokenResponse> DecodeToken(std::string_view body) {
  static const json::Shape token_shape =
      json::Shape::Scalars({"access_token", "refresh_token", "expires_in", "token_type", "error"});
  return json::DecodeObject<TokenResponse>(
      body, "TokenResponse",
      [](const json::Json& v, TokenResponse& t) {
        json::FieldReader r(v, "TokenResponse");
        r.Text("access_token", t.AccessToken);
        r.Text("refresh_token", t.RefreshToken);
        r.Int("expires_in", t.ExpiresIn);
        r.Text("token_type", t.TokenType);
        r.Text("error", t.Error);
        return r.Done();
      },
      token_shape);
}

logs::Value TokenResponse::LogValue() const {
  return logs::Value::Group({
      logs::Bool("access_token", !AccessToken.empty()),
      logs::Bool("refresh_token", !RefreshToken.empty()),
      logs::Int("expires_in", ExpiresIn),
      logs::String("token_type", TokenType),
      logs::String("error", Error),
  });
}

Result<PKCEPair> generatePKCE() {
  std::array<std::uint8_t, 32> random{};
  // Declared before the bytes are drawn, so that the early return on a failed draw passes through
  // it too.
  crypto::WipeOnExit wipe_random(random);
  NV_TRY(crypto::RandomBytes(random));
  PKCEPair pair;
  pair.Verifier = encoding::Base64Encode(random, encoding::kRawURLEncoding);
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  // The hash covers the 43 characters of the encoded verifier, not the 32 raw bytes, because the
  // server receives the verifier as text and hashes that text to compare it with the challenge.
  SHA256(encoding::AsBytes(pair.Verifier).data(), pair.Verifier.size(), digest.data());
  pair.Challenge = encoding::Base64Encode(digest, encoding::kRawURLEncoding);
  return pair;
}

Result<DeviceAuthorization> RequestDeviceCode(const Context& ctx, const std::string& base_url, const std::string& realm,
                                              const std::string& client_id) {
  auto pkce = generatePKCE();
  if (!pkce) return Fail(Err::Wrap("failed to generate PKCE params", pkce.error()));

  urls::Values form;
  form.Set("client_id", client_id);
  // Only the challenge is sent now. The verifier stays with the caller until the token request,
  // where it proves that the run asking for tokens is the one that started the login.
  form.Set("code_challenge", pkce->Challenge);
  form.Set("code_challenge_method", "S256");
  // "offline_access" asks for a refresh token, the one RefreshAccessToken spends later.
  form.Set("scope", "openid email profile offline_access");
  auto response = NV_TRY(PostForm(ctx, Endpoint(base_url, realm, "auth/device"), form));
  if (response.status != 200) {
    return Fail(fmt::format("device authorization request failed (status {}): {}", response.status,
                            errors::QuotedBody(response.body)));
  }
  auto decoded = NV_TRY(DecodeDeviceCode(response.body));
  // Intervals of 1 to 4 seconds pass through unchanged here; PollForToken raises them to 5 when it
  // sets its wait.
  if (decoded.Interval == 0) decoded.Interval = kMinPollInterval.count();
  return DeviceAuthorization{std::move(decoded), std::move(pkce->Verifier)};
}

Result<TokenResponse> PollForToken(const Context& ctx, const std::string& base_url, const std::string& realm,
                                   const std::string& client_id, std::int64_t interval, const std::string& device_code,
                                   const std::string& code_verifier, const Sleeper& sleeper) {
  std::chrono::nanoseconds wait = kMinPollInterval;
  // Beyond any sensible interval; keeps the conversion to nanoseconds from overflowing.
  constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 32;
  // An interval of 3, 0 or below keeps the 5 s wait and 10 gives 10 s. Anything above 4294967296
  // is cut to that many seconds, about 4.3e18 ns, which still fits the signed 64-bit limit of
  // about 9.2e18.
  if (interval > kMinPollInterval.count()) wait = std::chrono::seconds(std::min(interval, kMaxSeconds));

  urls::Values form;
  form.Set("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
  form.Set("client_id", client_id);
  form.Set("device_code", device_code);
  form.Set("code_verifier", code_verifier);
  const std::string url = Endpoint(base_url, realm, "token");

  for (;;) {
    // Waiting at the top of the loop means that no `continue` below can skip the pause.
    NV_TRY(sleeper.Sleep(ctx, wait));
    auto token = postTokenRequest(ctx, url, form);
    // A failed request, an unexpected status or an undecodable body ends the login at once; only
    // the two OAuth codes below lead to another round.
    if (!token) return Fail(token.error());
    const std::string& code = token->Error;
    if (code.empty()) {
      if (token->AccessToken.empty()) return Fail(MissingAccessToken());
      return token;
    }
    if (code == "authorization_pending") continue;
    if (code == "slow_down") {
      // `wait` lives outside the loop, so the steps add up: from 5 s, two "slow_down" answers make
      // it 15 s.
      wait += kSlowDownStep;
      continue;
    }
    if (code == "expired_token") return Fail("device code expired: please run login again");
    return Fail(fmt::format("authentication error: {}", code));
  }
}

Result<TokenResponse> RefreshAccessToken(const Context& ctx, const std::string& base_url, const std::string& realm,
                                         const std::string& client_id, const std::string& refresh_token) {
  urls::Values form;
  form.Set("grant_type", "refresh_token");
  form.Set("client_id", client_id);
  form.Set("refresh_token", refresh_token);
  auto token = postTokenRequest(ctx, Endpoint(base_url, realm, "token"), form);
  if (!token) return token;
  // Checked before the access token, since an OAuth error normally comes without one and the
  // server's own code would otherwise be hidden behind the missing-token message.
  if (!token->Error.empty()) return Fail(fmt::format("token refresh error: {}", token->Error));
  if (token->AccessToken.empty()) return Fail(MissingAccessToken());
  return token;
}

Result<TokenResponse> postTokenRequest(const Context& ctx, const std::string& token_url, const urls::Values& form) {
  auto response = NV_TRY(PostForm(ctx, token_url, form));
  // OAuth reports errors such as "authorization_pending" with status 400 and a JSON body, so 400
  // has to be decoded like 200; refusing it would end polling at the first answer that only says
  // to wait.
  if (response.status != 200 && response.status != 400) {
    return Fail(
        fmt::format("token request failed (status {}): {}", response.status, errors::QuotedBody(response.body)));
  }
  return DecodeToken(response.body);
}

}  // namespace norvanta::credentials
