/*
 * Wires up the clients of a Service from the configuration and the client parameters, then hands
 * them to AssembleService. The order matters: the authorization is resolved before any client is
 * made, because each one that takes it is given the finished value. The one-shot client and the
 * document client share one Keycloak client.
 */
#include "archive/client/nvta_client.hpp"
#include "lock/api/client.hpp"
#include "operations/service/service.hpp"
#include "operations/service/service_builders.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/authentication/keycloak_client.hpp"

namespace norvanta::operations {

Result<Service> NewService(const Context& ctx, const config::Config& config, api::ClientParams params) {
  auto made = NV_TRY(pdf::processor::NewProcessor());
  std::shared_ptr<const pdf::processor::Processor> processor = std::move(made);

  // One log-in at most: every client below carries the resolved value.
  auto authorization = NV_TRY(api::ResolveAuthHeader(ctx, params));
  // The resolved value replaces the log-in parameters, so a client made from `params` finds a
  // ready header and nothing left to log in with.
  params.AuthHeader = authorization;
  params.AuthParams.clear();
  // A reference into `params`, which must therefore stay unmoved and keep its AuthHeader until the
  // last use below.
  const std::string& auth = params.AuthHeader;

  std::shared_ptr<const api::Client> api_client = api::NewClient(params);

  std::shared_ptr<authentication::Client> keycloak =
      authentication::NewKeycloakClient(params.KeycloakURL, auth, config.KeycloakClientID, config.KeycloakRealm);

  http::ClientOptions oneshot_options;
  // This transport is given the one-shot URL as its only base.
  oneshot_options.transport = api::NewNorvantaTransport(params.UserAgent, auth, {config.OneshotApiURL});
  oneshot_options.timeout = params.Timeout;
  auto oneshot_http = std::make_shared<const http::Client>(oneshot_options);
  std::shared_ptr<const api::oneshot::Client> oneshot =
      api::oneshot::NewClient(config.OneshotApiURL, std::move(oneshot_http), keycloak);

  std::shared_ptr<const lock::DocumentLocker> locker =
      lock::NewDocumentLocker(lock::api::NewClient(params.BaseURL, auth, params.ShortLinkBases));

  ServiceClients clients;
  clients.api = std::move(api_client);
  clients.oneshot = std::move(oneshot);
  clients.locker = std::move(locker);
  clients.documents = NewDocumentClient(config, keycloak, params.BaseURL, auth, params.UserAgent);
  clients.downloads = http::NewDownloadClient();
  clients.processor = std::move(processor);
  clients.lookUpAuthorization = auth;
  clients.timeout = params.Timeout;
  return AssembleService(config, std::move(clients));
}

}  // namespace norvanta::operations
