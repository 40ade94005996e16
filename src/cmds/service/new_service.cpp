/*
 * Assembles a service from the configuration and the client parameters. After the PDF processor
 * and the Authorization value come the clients, then the verifier chain, and at the end everything
 * is moved into one set of parts. Several objects are shared: the Keycloak client goes to both the
 * oneshot and the document client, the document client sits beneath the archive clients, and one
 * look-up object serves the verifiers and is also a part itself. A step that returns an error ends
 * the construction with that error.
 */
#include <chrono>

#include "archive/client/nvta_client.hpp"
#include "claims/claim/schema.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/fetcher/http_fetcher.hpp"
#include "claims/fetcher/in_memory_cache_fetcher.hpp"
#include "claims/validator/claim_validator.hpp"
#include "claims/verifier/chain_verifier.hpp"
#include "claims/verifier/claim_verifier.hpp"
#include "claims/verifier/legacy_api_verifier.hpp"
#include "cmds/service/service.hpp"
#include "lock/api/client.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/api/keycloak_client.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/docapi/client.hpp"
#include "platform/http/url.hpp"

namespace norvanta::cmds {

namespace {

// The claim verifier over the service's verification look-up and the cached claim download,
// and the legacy verifier behind it.
Result<std::shared_ptr<const claims::verifier::Verifier>> NewVerifierChain(
    const std::shared_ptr<claims::timestamp::api::Fetcher>& look_up, const std::string& base_url,
    const std::string& root_ca_key) {
  using namespace claims;
  http::ClientOptions download_options;
  download_options.timeout = fetcher::kClaimDownloadTimeout;
  auto download = fetcher::NewFetcher(http::Client(download_options), base_url + "/claim");
  if (!download) return Fail(download.error());
  // The cache wraps the download fetcher, so the download must exist first; its error is returned
  // before the wrapping.
  auto cached = cache::NewInMemoryCacheFetcher(*download, cache::kClaimCacheSize);
  if (!cached) return Fail(cached.error());

  verifier::ClaimVerifier::Sources sources;
  // The one look-up object supplies timestamps, claims and identities; claims have the cached
  // download as a second source.
  sources.timestampFetchers = {look_up};
  sources.claimFetchers = {look_up, *cached};
  sources.identityFetcher = look_up;
  sources.claimDecryptor = std::make_shared<decryptor::defaultClaimDecryptor>();
  sources.claimValidator =
      validator::NewDefaultClaimValidator({std::string(claim::kSchemaClaimV1), std::string(claim::kSchemaClaimV2),
                                           std::string(claim::kSchemaEncryptedClaimV1)},
                                          root_ca_key);
  // The claim verifier comes first in the list and the legacy one second; both hold the same
  // look-up.
  return verifier::NewChainVerifier(
      {verifier::NewClaimVerifier(std::move(sources)), verifier::NewLegacyApiVerifier(look_up)});
}

// The host of the system's short links, which the document client recognises in links.
std::string ShortLinkDomain(const config::Config& config) {
  // A shortener URL that cannot be parsed gives an empty host instead of an error, so it does not
  // stop the construction.
  auto url = http::ParseUrl(config.ShortenerURL);
  return url ? url->host : std::string();
}

}  // namespace

Result<Service> NewService(const Context& ctx, const config::Config& config, api::ClientParams params) {
  auto made = pdf::processor::NewProcessor();
  if (!made) return Fail(made.error());
  std::shared_ptr<const pdf::processor::Processor> processor = *std::move(made);

  // One log-in at most: every client below carries the resolved value.
  auto authorization = api::ResolveAuthHeader(ctx, params);
  if (!authorization) return Fail(authorization.error());
  // The resolved value replaces the header and the parameters are cleared before the API client is
  // made from params, so that client is not handed the log-in parameters again.
  params.AuthHeader = *authorization;
  params.AuthParams.clear();
  // This is a reference into params, so params must not be moved from, nor its header changed,
  // while the clients below are being built.
  const std::string& auth = params.AuthHeader;

  std::shared_ptr<const api::Client> api_client = api::NewClient(params);

  std::shared_ptr<authentication::Client> keycloak =
      authentication::NewKeycloakClient(params.KeycloakURL, auth, config.KeycloakClientID, config.KeycloakRealm);

  http::ClientOptions oneshot_options;
  // This transport is given the oneshot base as its only listed URL, while the Keycloak client is
  // passed separately to the oneshot client.
  oneshot_options.transport = api::NewNorvantaTransport(params.UserAgent, auth, {config.OneshotApiURL});
  oneshot_options.timeout = params.Timeout;
  auto oneshot_http = std::make_shared<const http::Client>(oneshot_options);
  std::shared_ptr<const api::oneshot::Client> oneshot =
      api::oneshot::NewClient(config.OneshotApiURL, std::move(oneshot_http), keycloak);

  std::shared_ptr<const lock::DocumentLocker> locker =
      lock::NewDocumentLocker(lock::api::NewClient(params.BaseURL, auth));

  std::shared_ptr<const docapi::Client> document_api =
      docapi::NewClient(keycloak, params.BaseURL, auth, docapi::ClientOptionsFor(config, params.UserAgent));
  std::shared_ptr<const archive::client::NvtaClient> nvta =
      archive::client::NewNvtaClient(document_api, {.ShortLinkDomain = ShortLinkDomain(config)});
  std::shared_ptr<const archive::Service> archive_service = archive::NewService(api_client, nvta, config.ApiURL);

  auto look_up = claims::timestamp::api::NewFetcher(params.BaseURL, auth);
  if (!look_up) return Fail(look_up.error());
  auto chain = NewVerifierChain(*look_up, params.BaseURL, config.RootCAKey);
  if (!chain) return Fail(chain.error());

  // The moves start only here because earlier steps still need these pointers: the archive service
  // takes the API and archive clients, and the verifier chain takes the look-up. Moved sooner,
  // they would arrive there as null.
  ServiceParts parts;
  parts.apiClient = std::move(api_client);
  parts.oneshotClient = std::move(oneshot);
  parts.documentLocker = std::move(locker);
  parts.nvtaV2Client = std::move(nvta);
  parts.archiveService = std::move(archive_service);
  // Created without arguments, so it receives neither the Authorization value nor the base URL
  // from here.
  parts.httpClient = http::NewDownloadClient();
  parts.pdfProcessor = std::move(processor);
  parts.verifier = *std::move(chain);
  parts.apiFetcher = *std::move(look_up);
  parts.ePrescriptionStorage = config.EPrescriptionStorage;
  // The function is stored, not called, so building the service creates no document key.
  parts.keysGeneratorFunction = pdf::crypt::GenerateDigitalArchiveEncryptionKeys;
  parts.signedERxBaseURL = config.SignedERxBaseURL;
  parts.forceShortenerURL = config.ForceShortenerURL;
  parts.forceDABaseURL = config.ForceDABaseURL;
  return NewCmdService(std::move(parts));
}

}  // namespace norvanta::cmds
