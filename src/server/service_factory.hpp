#pragma once
// The clients and the operations-layer Service of each Local API request, built from the
// caller's "Authorization" (a request without one is served with the start-up clients, that is
// with the server's own credentials). Service endpoints, tenant, issuer, client id and secret,
// time-out and address forwarding always come from the run settings. Everything built for a
// request belongs to that request; the start-up clients, the PDF processor and the download
// client are shared by all requests and only read.
#include <memory>
#include <string>

#include "operations/service/run_settings.hpp"
#include "operations/service/service.hpp"
#include "platform/errors/err.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::lock::api {
class Client;
}  // namespace norvanta::lock::api

namespace norvanta::http {
class Client;
}  // namespace norvanta::http

namespace norvanta::server {

class ServiceFactory {
 public:
  // Builds the start-up clients with the server's own Authorization value (authentication
  // parameters of the run are not exchanged for them), the shared PDF processor and the shared
  // download client. Fails only when the PDF processor cannot be made.
  static Result<std::shared_ptr<const ServiceFactory>> New(operations::RunSettings settings);

  const operations::RunSettings& Settings() const { return settings_; }
  // The service API client with the server's own credentials; also the exchanger of
  // "Authorization-Params".
  const std::shared_ptr<const api::Client>& StartupApiClient() const { return startup_api_; }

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

 private:
  explicit ServiceFactory(operations::RunSettings settings) : settings_(std::move(settings)) {}

  operations::RunSettings settings_;
  std::shared_ptr<const http::Client> shared_http_;  // of every one-shot client; no Authorization
  std::shared_ptr<const api::Client> startup_api_;
  std::shared_ptr<const api::oneshot::Client> startup_oneshot_;
  std::shared_ptr<const lock::api::Client> startup_pdf_api_;
  std::shared_ptr<const archive::client::NvtaClient> startup_pdf_api_v3_;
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
