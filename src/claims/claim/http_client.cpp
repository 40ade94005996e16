/*
 * Builds the platform client by value and moves it into a shared PlatformClient, so callers see
 * only the abstract Client.
 */
#include "claims/claim/http_client.hpp"

namespace norvanta::claims::claim::http {

std::shared_ptr<Client> NewPlatformClient(std::chrono::milliseconds timeout) {
  ::norvanta::http::ClientOptions options;
  options.timeout = timeout;
  return std::make_shared<PlatformClient>(::norvanta::http::Client(std::move(options)));
}

}  // namespace norvanta::claims::claim::http
