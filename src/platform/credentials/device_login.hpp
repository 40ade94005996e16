#pragma once
// Device login at the identity server: the OAuth 2.0 device authorization grant with PKCE
// (S256), token polling and the refresh-token grant.
//
// Every request goes through one package-wide HTTP client with a 30-second timeout and carries
// neither the program's user agent, a trace context nor an Authorization header. The base URL
// and the realm are put into the endpoints unchanged:
//   device authorization: "<base>/realms/<realm>/protocol/openid-connect/auth/device"
//   token:                "<base>/realms/<realm>/protocol/openid-connect/token"
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/context/context.hpp"
#include "platform/credentials/sleeper.hpp"
#include "platform/logs/attr.hpp"
#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::credentials {

// The answer of the device authorization endpoint.
struct DeviceCodeResponse {
  std::string DeviceCode;               // "device_code"
  std::string UserCode;                 // "user_code"
  std::string VerificationURI;          // "verification_uri"
  std::string VerificationURIComplete;  // "verification_uri_complete"
  std::int64_t ExpiresIn = 0;           // "expires_in", seconds
  std::int64_t Interval = 0;            // "interval", seconds; 0 or absent becomes 5
};

// The answer of the token endpoint. `Error` is the OAuth error code, empty on success.
struct TokenResponse {
  std::string AccessToken;     // "access_token"
  std::string RefreshToken;    // "refresh_token"
  std::int64_t ExpiresIn = 0;  // "expires_in", seconds
  std::string TokenType;       // "token_type"
  std::string Error;           // "error"

  // The form in which an answer may be logged: the tokens only as present or absent.
  logs::Value LogValue() const;
};

// Shortest wait between token requests, and how much each "slow_down" adds to it.
inline constexpr std::chrono::seconds kMinPollInterval{5};
inline constexpr std::chrono::seconds kSlowDownStep{5};

struct PKCEPair {
  std::string Verifier;   // 32 random bytes, unpadded URL-safe Base64 (43 characters)
  std::string Challenge;  // unpadded URL-safe Base64 of SHA-256 of the verifier's text
};

// A fresh PKCE pair; fails only when the random source fails.
Result<PKCEPair> generatePKCE();

struct DeviceAuthorization {
  DeviceCodeResponse Response;
  std::string CodeVerifier;  // to be sent with every token request of this login
};

// Starts a device login: makes a PKCE pair and asks for a device code. Any status but 200
// fails with "device authorization request failed (status %d): %s".
Result<DeviceAuthorization> RequestDeviceCode(const Context& ctx, const std::string& base_url, const std::string& realm,
                                              const std::string& client_id);

// Polls the token endpoint until the login is granted. Each attempt first waits (the larger of
// `interval` seconds and 5 s; every "slow_down" adds 5 s for good); the end of the context
// ends polling with the context's error. "authorization_pending" polls again,
// "expired_token" fails with "device code expired: please run login again", other codes with
// "authentication error: %s". A granted answer without an access token is a failure.
Result<TokenResponse> PollForToken(const Context& ctx, const std::string& base_url, const std::string& realm,
                                   const std::string& client_id, std::int64_t interval, const std::string& device_code,
                                   const std::string& code_verifier, const Sleeper& sleeper = ContextSleeper());

// Renews an access token. An OAuth error fails with "token refresh error: %s"; an answer
// without an access token is a failure. The answer's refresh token may be empty (the caller
// then keeps its old one).
Result<TokenResponse> RefreshAccessToken(const Context& ctx, const std::string& base_url, const std::string& realm,
                                         const std::string& client_id, const std::string& refresh_token);

// Posts the form to a token endpoint. Status 200 or 400 gives the decoded answer (the caller
// judges its `Error`); any other status fails with "token request failed (status %d): %s".
// The identity server's answers read as records.
Result<DeviceCodeResponse> DecodeDeviceCode(std::string_view body);
Result<TokenResponse> DecodeToken(std::string_view body);

Result<TokenResponse> postTokenRequest(const Context& ctx, const std::string& token_url, const urls::Values& form);

}  // namespace norvanta::credentials
