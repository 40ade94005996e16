// The identity server's answers: the password grant, the token exchange, the device login's
// code and token answers.
#include "fuzz_support.hpp"
#include "platform/api/client.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/credentials/device_login.hpp"
#include "record_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::string_view body = fuzz::Text(data, size);
  switch (fuzz::Choice(body, 4)) {
    case 0:
      (void)authentication::DecodeJWTTokenResponse(body);
      break;
    case 1: {
      // An answer that gives no token must never become an empty bearer.
      auto token = api::DecodeTokenExchangeResponse(body);
      fuzz::Require(!token || !token->empty(), "a token exchange gives a token or fails");
      break;
    }
    case 2:
      (void)credentials::DecodeDeviceCode(body);
      break;
    default:
      if (auto token = credentials::DecodeToken(body)) (void)token->LogValue();
      break;
  }
  return 0;
}
