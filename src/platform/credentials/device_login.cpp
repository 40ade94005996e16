#include "platform/credentials/device_login.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include <fmt/format.h>

#include "platform/api/record_json.hpp"
#include "platform/http/client.hpp"
#include "platform/json/decode.hpp"

namespace norvanta::credentials {

namespace {

const http::Client& IdentityClient() {
  static const http::Client client(http::ClientOptions{.transport = nullptr, .timeout = std::chrono::seconds(30)});
  return client;
}

std::string Base64URL(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string Endpoint(const std::string& baseURL, const std::string& realm, std::string_view tail) {
  return fmt::format("{}/realms/{}/protocol/openid-connect/{}", baseURL, realm, tail);
}

Result<http::Response> PostForm(const Context& ctx, const std::string& url, const http::Values& form) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.ctx = ctx;
  request.header.Set("Content-Type", "application/x-www-form-urlencoded");
  request.header.Set("Accept", "application/json");
  request.body = form.Encode();
  return IdentityClient().Do(std::move(request));
}

Result<DeviceCodeResponse> DecodeDeviceCode(std::string_view body) {
  auto value = json::Decode(body);
  if (!value) return Fail(value.error());
  NV_TRY_STATUS(api::detail::ExpectObject(*value, "credentials.DeviceCodeResponse"));
  DeviceCodeResponse d;
  if (value->is_null()) return d;
  api::detail::FieldReader r(*value, "DeviceCodeResponse");
  r.Text("device_code", d.DeviceCode);
  r.Text("user_code", d.UserCode);
  r.Text("verification_uri", d.VerificationURI);
  r.Text("verification_uri_complete", d.VerificationURIComplete);
  r.Int("expires_in", d.ExpiresIn);
  r.Int("interval", d.Interval);
  NV_TRY_STATUS(r.Done());
  return d;
}

Result<TokenResponse> DecodeToken(std::string_view body) {
  auto value = json::Decode(body);
  if (!value) return Fail(value.error());
  NV_TRY_STATUS(api::detail::ExpectObject(*value, "credentials.TokenResponse"));
  TokenResponse t;
  if (value->is_null()) return t;
  api::detail::FieldReader r(*value, "TokenResponse");
  r.Text("access_token", t.AccessToken);
  r.Text("refresh_token", t.RefreshToken);
  r.Int("expires_in", t.ExpiresIn);
  r.Text("token_type", t.TokenType);
  r.Text("error", t.Error);
  NV_TRY_STATUS(r.Done());
  return t;
}

Err MissingAccessToken() { return Err::New("token response without access token"); }

}  // namespace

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
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return Fail("crypto/rand: unable to read random bytes");
  }
  PKCEPair pair;
  pair.Verifier = Base64URL(random.data(), random.size());
  OPENSSL_cleanse(random.data(), random.size());
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(pair.Verifier.data()), pair.Verifier.size(), digest.data());
  pair.Challenge = Base64URL(digest.data(), digest.size());
  return pair;
}

Result<DeviceAuthorization> RequestDeviceCode(const Context& ctx, const std::string& baseURL, const std::string& realm,
                                              const std::string& clientID) {
  auto pkce = generatePKCE();
  if (!pkce) return Fail(Err::Wrap("failed to generate PKCE params", pkce.error()));

  http::Values form;
  form.Set("client_id", clientID);
  form.Set("code_challenge", pkce->Challenge);
  form.Set("code_challenge_method", "S256");
  form.Set("scope", "openid email profile offline_access");
  auto response = PostForm(ctx, Endpoint(baseURL, realm, "auth/device"), form);
  if (!response) return Fail(response.error());
  if (response->status != 200) {
    return Fail(fmt::format("device authorization request failed (status {}): {}", response->status,
                            response->body));
  }
  auto decoded = DecodeDeviceCode(response->body);
  if (!decoded) return Fail(decoded.error());
  if (decoded->Interval == 0) decoded->Interval = kMinPollInterval.count();
  return DeviceAuthorization{std::move(*decoded), std::move(pkce->Verifier)};
}

Result<TokenResponse> PollForToken(const Context& ctx, const std::string& baseURL, const std::string& realm,
                                   const std::string& clientID, std::int64_t interval, const std::string& deviceCode,
                                   const std::string& codeVerifier, const Sleeper& sleeper) {
  std::chrono::nanoseconds wait = kMinPollInterval;
  // Beyond any sensible interval; keeps the conversion to nanoseconds from overflowing.
  constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 32;
  if (interval > kMinPollInterval.count()) wait = std::chrono::seconds(std::min(interval, kMaxSeconds));

  http::Values form;
  form.Set("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
  form.Set("client_id", clientID);
  form.Set("device_code", deviceCode);
  form.Set("code_verifier", codeVerifier);
  const std::string url = Endpoint(baseURL, realm, "token");

  for (;;) {
    NV_TRY_STATUS(sleeper.Sleep(ctx, wait));
    auto token = postTokenRequest(ctx, url, form);
    if (!token) return Fail(token.error());
    const std::string& code = token->Error;
    if (code.empty()) {
      if (token->AccessToken.empty()) return Fail(MissingAccessToken());
      return token;
    }
    if (code == "authorization_pending") continue;
    if (code == "slow_down") {
      wait += kSlowDownStep;
      continue;
    }
    if (code == "expired_token") return Fail("device code expired: please run login again");
    return Fail(fmt::format("authentication error: {}", code));
  }
}

Result<TokenResponse> RefreshAccessToken(const Context& ctx, const std::string& baseURL, const std::string& realm,
                                         const std::string& clientID, const std::string& refreshToken) {
  http::Values form;
  form.Set("grant_type", "refresh_token");
  form.Set("client_id", clientID);
  form.Set("refresh_token", refreshToken);
  auto token = postTokenRequest(ctx, Endpoint(baseURL, realm, "token"), form);
  if (!token) return token;
  if (!token->Error.empty()) return Fail(fmt::format("token refresh error: {}", token->Error));
  if (token->AccessToken.empty()) return Fail(MissingAccessToken());
  return token;
}

Result<TokenResponse> postTokenRequest(const Context& ctx, const std::string& tokenURL, const http::Values& form) {
  auto response = PostForm(ctx, tokenURL, form);
  if (!response) return Fail(response.error());
  if (response->status != 200 && response->status != 400) {
    return Fail(fmt::format("token request failed (status {}): {}", response->status, response->body));
  }
  return DecodeToken(response->body);
}

}  // namespace norvanta::credentials
