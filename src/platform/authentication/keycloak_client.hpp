#pragma once
// One-shot credentials: an Authorization value "user|password" becomes a bearer token by the
// identity server's password grant before a request leaves.
#include <memory>
#include <string>

#include "platform/context/context.hpp"
#include "platform/http/client.hpp"
#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {
class ByteAllowance;
}  // namespace norvanta::memory

namespace norvanta::authentication {

class Client {
 public:
  virtual ~Client() = default;
  // The request with "Authorization: Bearer <token>" when the client's Authorization value is a
  // one-shot credential (it holds "|"); the request unchanged otherwise. A fresh password
  // grant is made on every call.
  virtual Result<http::Request> AddKeycloakHTTPHeader(const Context& ctx, http::Request request) const = 0;
};

// Answer of the password grant.
struct JWTTokenResponse {
  std::string AccessToken;     // "access_token"
  std::int64_t ExpiresAt = 0;  // "expires_at"
  std::int64_t IssuedAt = 0;   // "issued_at"
  std::string TokenType;       // "token_type"
};

// The password grant's answer read as a record (the first JSON value of the body). What decoding
// holds counts against `room` when given.
Result<JWTTokenResponse> DecodeJWTTokenResponse(std::string_view body, memory::ByteAllowance* room = nullptr);

class keycloakClient final : public Client {
 public:
  // `base_url`: the identity server; `client_id` and `realm`: those of the password grant.
  // Its HTTP client has a 20 s timeout and adds no headers of the program's own.
  keycloakClient(std::string base_url, std::string auth_header, std::string client_id, std::string realm,
                 std::shared_ptr<http::Transport> transport = nullptr);

  Result<http::Request> AddKeycloakHTTPHeader(const Context& ctx, http::Request request) const override;

 private:
  Result<std::string> jwtAccessToken(const Context& ctx, const std::string& username,
                                     const std::string& password) const;

  std::string baseURL;
  http::Client client;
  std::string authHeader;
  std::string clientID;
  std::string realm;
};

std::shared_ptr<Client> NewKeycloakClient(std::string base_url, std::string auth_header, std::string client_id,
                                          std::string realm);

}  // namespace norvanta::authentication
