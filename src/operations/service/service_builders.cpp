/*
 * Puts together the objects a Service runs on. AssembleService first makes the verification
 * look-up, then lets NewVerifierChain build the claim sources and verifiers around it, and last
 * moves both, with the front's clients and some settings, into the parts given to NewCmdService.
 * NewDocumentClient is not called here: AssembleService takes a document client ready-made in its
 * ServiceClients. A look-up or claim source that cannot be made ends the assembly with its error,
 * before a Service exists.
 */
#include "operations/service/service_builders.hpp"

#include "claims/claim/schema.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/fetcher/http_fetcher.hpp"
#include "claims/fetcher/in_memory_cache_fetcher.hpp"
#include "claims/validator/claim_validator.hpp"
#include "claims/verifier/chain_verifier.hpp"
#include "claims/verifier/claim_verifier.hpp"
#include "claims/verifier/legacy_api_verifier.hpp"
#include "platform/docapi/client.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::operations {

namespace {

// The host of the system's short links, which the document client recognises in links.
std::string ShortLinkDomain(const config::Config& config) {
  // A shortener URL that does not parse gives an empty domain instead of an error, so a bad
  // setting does not stop the document client from being built.
  auto url = urls::ParseRequestUrl(config.ShortenerURL);
  return url ? url->host : std::string();
}

}  // namespace

Result<std::shared_ptr<const claims::verifier::Verifier>> NewVerifierChain(
    const std::shared_ptr<claims::timestamp::api::Fetcher>& look_up, const std::string& base_url,
    const std::string& root_ca_key) {
  using namespace claims;
  http::ClientOptions download_options;
  download_options.timeout = fetcher::kClaimDownloadTimeout;
  auto download = NV_TRY(fetcher::NewFetcher(http::Client(download_options), base_url + "/claim"));
  // The cache wraps the download fetcher, and only the wrapped one is listed as a claim source
  // below.
  auto cached = NV_TRY(cache::NewInMemoryCacheFetcher(download, cache::kClaimCacheSize));

  verifier::ClaimVerifier::Sources sources;
  // One look-up object fills three roles here and also backs the legacy verifier, so they all
  // share its state and settings.
  sources.timestampFetchers = {look_up};
  sources.claimFetchers = {look_up, cached};
  sources.identityFetcher = look_up;
  sources.claimDecryptor = std::make_shared<decryptor::defaultClaimDecryptor>();
  sources.claimValidator =
      validator::NewDefaultClaimValidator({std::string(claim::kSchemaClaimV1), std::string(claim::kSchemaClaimV2),
                                           std::string(claim::kSchemaEncryptedClaimV1)},
                                          root_ca_key);
  // The sources are moved into the claim verifier, so they must be complete by this point.
  return verifier::NewChainVerifier(
      {verifier::NewClaimVerifier(std::move(sources)), verifier::NewLegacyApiVerifier(look_up)});
}

std::shared_ptr<const archive::client::NvtaClient> NewDocumentClient(const config::Config& config,
                                                                     std::shared_ptr<authentication::Client> keycloak,
                                                                     const std::string& base_url,
                                                                     const std::string& authorization,
                                                                     const std::string& user_agent) {
  std::shared_ptr<const docapi::Client> document_api =
      docapi::NewClient(std::move(keycloak), base_url, authorization, docapi::ClientOptionsFor(config, user_agent));
  return archive::client::NewNvtaClient(document_api, {.ShortLinkDomain = ShortLinkDomain(config)});
}

Result<Service> AssembleService(const config::Config& config, ServiceClients clients) {
  auto look_up =
      NV_TRY(claims::timestamp::api::NewFetcher(config.ApiURL, clients.lookUpAuthorization, clients.timeout));
  // Borrows the look-up by reference; it is moved into the parts only further down, after the
  // chain holds its own share.
  auto chain = NV_TRY(NewVerifierChain(look_up, config.ApiURL, config.RootCAKey));

  ServiceParts parts;
  // Must come before the moves below: it reads clients.api and clients.documents, which are null
  // once moved from.
  parts.archiveService = archive::NewService(clients.api, clients.documents, config.ApiURL);
  parts.apiClient = std::move(clients.api);
  parts.oneshotClient = std::move(clients.oneshot);
  parts.documentLocker = std::move(clients.locker);
  parts.nvtaV2Client = std::move(clients.documents);
  parts.httpClient = std::move(clients.downloads);
  parts.pdfProcessor = std::move(clients.processor);
  parts.verifier = std::move(chain);
  parts.apiFetcher = std::move(look_up);
  parts.ePrescriptionStorage = config.EPrescriptionStorage;
  // Stores the function itself, not keys, so CreateSigningProcess can call it anew for each key it
  // needs.
  parts.keysGeneratorFunction = pdf::crypt::GenerateDigitalArchiveEncryptionKeys;
  parts.signedERxBaseURL = config.SignedERxBaseURL;
  parts.forceShortenerURL = config.ForceShortenerURL;
  parts.forceDABaseURL = config.ForceDABaseURL;
  return NewCmdService(std::move(parts));
}

}  // namespace norvanta::operations
