#pragma once
// Parts of a Service that every builder makes the same way, and their one assembly: the command
// line's NewService and the Local API's per-request construction both end in AssembleService.
#include <chrono>
#include <memory>
#include <string>

#include "archive/client/nvta_client.hpp"
#include "claims/timestamp/api_fetcher.hpp"
#include "claims/verifier/verification_response.hpp"
#include "operations/service/service.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// The claim verifier over the service's verification look-up and the cached claim download
// from `base_url` + "/claim" (its own client, a 3 s time-out, 100 entries), with the legacy
// verifier over the look-up behind it. Fails when the claim source cannot be made.
Result<std::shared_ptr<const claims::verifier::Verifier>> NewVerifierChain(
    const std::shared_ptr<claims::timestamp::api::Fetcher>& look_up, const std::string& base_url,
    const std::string& root_ca_key);

// The current document client over a document-side API client for `base_url` that carries
// `authorization` (to that origin only); `keycloak` turns a one-shot credential into a bearer.
std::shared_ptr<const archive::client::NvtaClient> NewDocumentClient(const config::Config& config,
                                                                     std::shared_ptr<authentication::Client> keycloak,
                                                                     const std::string& base_url,
                                                                     const std::string& authorization,
                                                                     const std::string& user_agent);

// The clients a front has made for one Service: for a command from the run's settings, for a
// Local API request from its Authorization.
struct ServiceClients {
  std::shared_ptr<const api::Client> api;
  std::shared_ptr<const api::oneshot::Client> oneshot;
  std::shared_ptr<const lock::DocumentLocker> locker;
  std::shared_ptr<const archive::client::NvtaClient> documents;
  std::shared_ptr<const http::DownloadClient> downloads;
  std::shared_ptr<const pdf::processor::Processor> processor;
  // The Authorization of the verification look-up, and its time-out.
  std::string lookUpAuthorization;
  std::chrono::milliseconds timeout{0};
};

// The one assembly of a Service over a front's clients: the archive service over the API and
// document clients, the verification look-up and verifier chain on the configuration's API base,
// and the configuration's prescription storage, signed-prescription base and forced bases.
// Fails when the look-up or the claim source cannot be made.
Result<Service> AssembleService(const config::Config& config, ServiceClients clients);

}  // namespace norvanta::operations
