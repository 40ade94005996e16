#pragma once
// The clients and the operations-layer Service of each Local API request, built from the
// caller's "Authorization" (a request without one is served with the start-up clients, that is
// with the server's own credentials). Service endpoints, tenant, issuer, client id and secret,
// time-out and address forwarding always come from the run settings. Everything built for a
// request belongs to that request; the start-up clients, the PDF processor and the download
// client are shared by all requests and only read. When the server's own credentials are the
// saved login, the start-up clients are made anew each time the login is renewed (ServerLogin);
// a request keeps the clients it took.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "operations/service/run_settings.hpp"
#include "operations/service/service.hpp"
#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::lock::api {
class Client;
}  // namespace norvanta::lock::api

namespace norvanta::http {
class Client;
}  // namespace norvanta::http

namespace norvanta::server {

class ServerLogin;

class ServiceFactory {
 public:
  // Builds the start-up clients with the server's own Authorization value (authentication
  // parameters of the run are not exchanged for them), the shared PDF processor and the shared
  // download client. Fails only when the PDF processor cannot be made.
  static Result<std::shared_ptr<const ServiceFactory>> New(operations::RunSettings settings);

  const operations::RunSettings& Settings() const { return settings_; }
  // The service API client with the server's own credentials; also the exchanger of
  // "Authorization-Params".
  std::shared_ptr<const api::Client> StartupApiClient() const { return Startup()->api; }

  // The service API client of the request: the start-up one without "Authorization"; with an
  // "Authorization-Params" header still present (paths the exchange step skips) its value is
  // first exchanged at the start-up client, and a failed exchange ("Failed to login") is the error.
  Result<std::shared_ptr<const api::Client>> getApiClient(const Request& request) const;
  // The one-shot client: it sends an Authorization only for a one-shot credential, as a bearer
  // token from a password grant made with the request's own credential.
  std::shared_ptr<const api::oneshot::Client> getOneshotApiClient(const Request& request) const;
  // The earlier document API's client (the document lock), carrying the request's value.
  std::shared_ptr<const lock::api::Client> getPdfApiClient(const Request& request) const;
  // The current document client over a document-side API client carrying the request's value.
  std::shared_ptr<const archive::client::NvtaClient> getPdfApiV3Client(const Request& request) const;

  // The request's Service: its clients, the service's configuration fetched with the version
  // policy (a refused version fails every request that builds a Service), verification look-ups
  // with the server's own credentials, and for a one-shot credential an offline user source
  // over the run's configuration.
  Result<operations::Service> getCmdService(const Request& request) const;

  ~ServiceFactory();

 private:
  explicit ServiceFactory(operations::RunSettings settings);

  // The clients that carry the server's own Authorization.
  struct StartupClients {
    std::uint64_t generation = 0;  // of the ServerLogin value they carry
    std::string authorization;
    std::shared_ptr<const api::Client> api;
    std::shared_ptr<const api::oneshot::Client> oneshot;
    std::shared_ptr<const lock::api::Client> pdf_api;
    std::shared_ptr<const archive::client::NvtaClient> pdf_api_v3;
  };
  std::shared_ptr<const StartupClients> MakeStartup(std::string authorization, std::uint64_t generation) const;
  // The start-up clients of now, made anew when the saved login was renewed.
  std::shared_ptr<const StartupClients> Startup() const;

  operations::RunSettings settings_;
  std::shared_ptr<const http::Client> shared_http_;  // of every one-shot client; no Authorization
  std::unique_ptr<ServerLogin> login_;               // when the server's credentials are the saved login
  mutable std::mutex startup_mu_;
  mutable std::shared_ptr<const StartupClients> startup_;
  std::shared_ptr<const pdf::processor::Processor> shared_processor_;
  std::shared_ptr<const http::DownloadClient> shared_file_client_;
};

// True when the request's "Authorization" holds a one-shot credential ("user|password").
bool isOneShotAuth(const Request& request);

// The answer to a Service that could not be built: logged ("Unable to init getCmdService"),
// then 401 with the error's text when the service answered 401 somewhere along its chain,
// else 400 with the text.
Status handleCmdInitError(const Request& request, Response& response, const Err& err);

}  // namespace norvanta::server
