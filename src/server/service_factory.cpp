/*
 * Chooses, for each request, between clients built around its own Authorization header and the
 * shared start-up set, and assembles them into a Service. New prepares the shared parts once;
 * afterwards the getters are const and can run on several request threads, with startup_ the one
 * member they replace, under startup_mu_. getCmdService calls the other getters, fetches the
 * configuration and passes everything to AssembleService. Its errors are turned into an answer by
 * handleCmdInitError.
 */
#include "server/service_factory.hpp"

#include "archive/service.hpp"
#include "lock/api/client.hpp"
#include "lock/document_locker.hpp"
#include "operations/service/service_builders.hpp"
#include "operations/service/version_policy.hpp"
#include "pdf/crypt/document_keys.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/errors/error.hpp"
#include "platform/http/client.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"
#include "server/failure_log.hpp"
#include "server/server_login.hpp"

namespace norvanta::server {

namespace {

std::shared_ptr<authentication::Client> KeycloakFor(const config::Config& config, const std::string& authorization) {
  return authentication::NewKeycloakClient(config.KeycloakURL, authorization, config.KeycloakClientID,
                                           config.KeycloakRealm);
}

}  // namespace

ServiceFactory::ServiceFactory(operations::RunSettings settings) : settings_(std::move(settings)) {}

// Defined here because ServerLogin is only forward-declared in the header, and the unique_ptr
// member needs the complete type to delete it.
ServiceFactory::~ServiceFactory() = default;

Result<std::shared_ptr<const ServiceFactory>> ServiceFactory::New(operations::RunSettings settings) {
  // The one step that can fail comes first, so nothing else has been built when its error is
  // returned.
  auto processor = NV_TRY(pdf::processor::NewProcessor());

  // The constructor is private, which make_shared could not call.
  std::shared_ptr<ServiceFactory> f(new ServiceFactory(std::move(settings)));
  // The parameter has been moved from; from here on the settings are read from the factory's own
  // copy.
  const operations::RunSettings& s = f->settings_;
  const config::Config& config = s.ActiveConfig;

  // The one-shot clients' HTTP client adds no Authorization of its own: a one-shot call carries
  // a bearer only when the request's credential is one-shot. The run's time-out bounds it.
  http::ClientOptions oneshot_options;
  oneshot_options.transport = api::NewNorvantaTransport(s.UserAgent, "", {});
  oneshot_options.timeout = operations::ClientTimeout(s);
  f->shared_http_ = std::make_shared<const http::Client>(oneshot_options);

  // Without a saved login login_ stays null, and Startup then returns the first clients for the
  // factory's whole life.
  if (!s.SavedLogin.File.empty()) {
    f->login_ = std::make_unique<ServerLogin>(s.SavedLogin.File, s.AuthHeader, s.SavedLogin.ExpiresAt,
                                              s.SavedLogin.Tenant, config.KeycloakURL, config.ApiURL);
  }
  // Must come after shared_http_ is set, since MakeStartup copies that pointer into the one-shot
  // client. Generation 0 matches the value ServerLogin starts with.
  f->startup_ = f->MakeStartup(s.AuthHeader, 0);
  f->shared_processor_ = std::move(processor);
  f->shared_file_client_ = http::NewDownloadClient();
  return std::shared_ptr<const ServiceFactory>(std::move(f));
}

// Builds a complete set around one Authorization value, so the clients inside a set never carry
// different ones. It leaves startup_ alone: the caller installs the result, and requests holding
// the previous set keep it alive through their own shared pointers.
std::shared_ptr<const ServiceFactory::StartupClients> ServiceFactory::MakeStartup(std::string authorization,
                                                                                  std::uint64_t generation) const {
  const config::Config& config = settings_.ActiveConfig;
  auto made = std::make_shared<StartupClients>();
  made->generation = generation;
  api::ClientParams params = operations::MakeClientParams(settings_);
  params.AuthHeader = authorization;
  made->api = api::NewClient(params);
  auto keycloak = KeycloakFor(config, authorization);
  made->oneshot = api::oneshot::NewClient(config.OneshotApiURL, shared_http_, keycloak);
  made->pdf_api = lock::api::NewClient(config.ApiURL, authorization, config::ShortLinkBases(config));
  made->pdf_api_v3 = operations::NewDocumentClient(config, keycloak, config.ApiURL, authorization, settings_.UserAgent);
  // Moved last, because the clients above are all built from this string.
  made->authorization = std::move(authorization);
  return made;
}

std::shared_ptr<const ServiceFactory::StartupClients> ServiceFactory::Startup() const {
  if (!login_) return startup_;  // set once before any request
  // Asked before startup_mu_ is taken: Current may renew the login, and holding the lock meanwhile
  // would stall requests that could go on with the present token.
  ServerLogin::Value now = login_->Current();
  std::lock_guard lock(startup_mu_);
  // Only a higher generation replaces the set. If a thread holding generation 1 gets here after
  // another has installed generation 2, it leaves the set alone and returns the newer one.
  // Building under the lock means that threads arriving together with the same new generation make
  // the clients once.
  if (now.generation > startup_->generation) startup_ = MakeStartup(std::move(now.authorization), now.generation);
  return startup_;
}

Result<std::shared_ptr<const api::Client>> ServiceFactory::getApiClient(const Request& request) const {
  std::string authorization = request.Header("Authorization");
  // Decided before "Authorization-Params" is looked at, so parameters without an Authorization are
  // not exchanged here.
  if (authorization.empty()) return Startup()->api;
  if (const std::string params = request.Header("Authorization-Params"); !params.empty()) {
    auto exchanged = Startup()->api->Login(request.context(), params, authorization);
    if (!exchanged) {
      logs::Log(request.context(), FailureLevel(request.context(), exchanged.error()), "Failed to login",
                {{"error", exchanged.error()}});
      return Fail(exchanged.error());
    }
    // The exchanged value takes the place of the caller's header in the client built below; the
    // request itself is not changed.
    authorization = *std::move(exchanged);
  }
  api::ClientParams params = operations::MakeClientParams(settings_);
  params.AuthHeader = std::move(authorization);
  return std::shared_ptr<const api::Client>(api::NewClient(params));
}

std::shared_ptr<const api::oneshot::Client> ServiceFactory::getOneshotApiClient(const Request& request) const {
  const std::string authorization = request.Header("Authorization");
  if (authorization.empty()) return Startup()->oneshot;
  // The connection client is shared, but the credential sits in a Keycloak client made for this
  // request, so it does not reach another caller's one-shot client.
  return api::oneshot::NewClient(settings_.ActiveConfig.OneshotApiURL, shared_http_,
                                 KeycloakFor(settings_.ActiveConfig, authorization));
}

std::shared_ptr<const lock::api::Client> ServiceFactory::getPdfApiClient(const Request& request) const {
  const std::string authorization = request.Header("Authorization");
  if (authorization.empty()) return Startup()->pdf_api;
  return lock::api::NewClient(settings_.ActiveConfig.ApiURL, authorization,
                              config::ShortLinkBases(settings_.ActiveConfig));
}

std::shared_ptr<const archive::client::NvtaClient> ServiceFactory::getPdfApiV3Client(const Request& request) const {
  const std::string authorization = request.Header("Authorization");
  if (authorization.empty()) return Startup()->pdf_api_v3;
  const config::Config& config = settings_.ActiveConfig;
  return operations::NewDocumentClient(config, KeycloakFor(config, authorization), config.ApiURL, authorization,
                                       settings_.UserAgent);
}

Result<operations::Service> ServiceFactory::getCmdService(const Request& request) const {
  const Context& ctx = request.context();
  // Comes first because it may exchange parameters: a failed exchange ends the request before the
  // other clients are made or the configuration is fetched.
  auto api_client = NV_TRY(getApiClient(request));
  auto oneshot = getOneshotApiClient(request);

  // Fetched on every request, so a changed policy takes effect on the next one.
  auto config = NV_TRY(
      operations::GetApiConfigWithClient(ctx, *api_client, settings_.ActiveConfig, operations::RunningVersion()));

  operations::ServiceClients clients;
  clients.api = api_client;
  clients.oneshot = std::move(oneshot);
  clients.locker = lock::NewDocumentLocker(getPdfApiClient(request));
  clients.documents = getPdfApiV3Client(request);
  clients.downloads = shared_file_client_;
  clients.processor = shared_processor_;
  // Verification look-ups always carry the server's own credentials.
  clients.lookUpAuthorization = Startup()->authorization;
  clients.timeout = operations::ClientTimeout(settings_);
  auto service = operations::AssembleService(config, std::move(clients));
  if (!service) return Fail(service.error());
  // Tested on the request's header alone: a request without Authorization keeps the assembled user
  // source, whatever credential the server itself uses.
  if (isOneShotAuth(request)) {
    // User look-ups answer offline defaults of the run's own configuration.
    return service->WithUserClient(api::NewDefaultValueUserClient(settings_.ActiveConfig));
  }
  return service;
}

// The separator alone decides: "user|password" is one-shot, "Bearer abc" is not, and a missing
// header, read as empty, is not either.
bool isOneShotAuth(const Request& request) { return request.Header("Authorization").find('|') != std::string::npos; }

Status handleCmdInitError(const Request& request, Response& response, const Err& err) {
  logs::Log(request.context(), FailureLevel(request.context(), err), "Unable to init getCmdService", {{"error", err}});
  // Everything but 401 is folded into 400, so an error carrying 503 is answered 400 too.
  const int status = errors::GetStatusCodeFromError(err) == 401 ? 401 : 400;
  return Text(response, status, err.Text());
}

}  // namespace norvanta::server
