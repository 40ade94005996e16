#pragma once
// The document-side API client: the service endpoints that the document client needs around
// signing and archiving (signatures of files, sign requests and their status, signature
// requests, short links, storage, write locks, downloads of stored documents).
//
// Two implementations, chosen by the base URL: defaultClient for the API base, and
// workflowSessionClient when the base is a workflow-session URL (".../session/<id>").
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/authentication/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/context/context.hpp"
#include "platform/docapi/model.hpp"
#include "platform/docapi/polling.hpp"
#include "platform/docapi/sign_request_options.hpp"
#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi {

// A downloaded document: its bytes and the service's "Nvta-" response headers, keyed by the
// rest of the header name in lower case ("Nvta-Version" -> "version").
struct FetchedDocument {
  std::string Body;
  std::map<std::string, std::string> Metadata;
};

class Client {
 public:
  virtual ~Client() = default;

  // POST <base>/lock/<bucket>/<document>/write (query skipLock=true when asked), with a bearer
  // token from the identity-server client when the Authorization is a one-shot credential.
  virtual Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, std::string_view bucket,
                                                                 std::string_view document_id,
                                                                 bool skip_lock) const = 0;
  // Downloads a stored document (the "file" query value of the URL when it has one), following
  // at most three redirects. The key hash travels as the Authorization of the first request and
  // of each redirect to an archive origin (archive_origins.hpp), never to another origin.
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view url,
                                                std::string_view key_hash) const = 0;
  // FetchDocument with the stored document's bytes handed to `sink` as they arrive instead of
  // being held: the result's Body stays empty.
  virtual Result<FetchedDocument> StreamDocument(const Context& ctx, std::string_view url, std::string_view key_hash,
                                                 const http::BodySink& sink) const = 0;
  // Asks the service to sign the documents' hashes.
  virtual Result<model::FileSignResponse> FileSignRequest(const Context& ctx,
                                                          const std::vector<model::FileSignRequest>& requests,
                                                          const FileSignRequestOptions& options) const = 0;
  virtual std::string GetApiBase() const = 0;
  virtual Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                                  const std::vector<std::string>& file_i_ds) const = 0;
  virtual Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                                      std::string_view id) const = 0;
  virtual bool HasAuthHeader() const = 0;
  virtual Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(
      const Context& ctx, std::string_view file_id) const = 0;
  // Waits for the outcome of a sign request from its first answer; `handler` (may be empty)
  // sees every status answer.
  virtual Result<model::FileSignResponse> PollSignatureResponse(const Context& ctx,
                                                                const model::FileSignResponse& first,
                                                                const FileStatusHandler& handler) const = 0;
  virtual Status ShortenerPut(const Context& ctx, std::string_view identifier, std::string_view file_url) const = 0;
  // Stores the bytes, made while they are sent; the result is the stored document's identifier.
  virtual Result<std::string> StoragePut(const Context& ctx, std::shared_ptr<http::BodySource> data) const = 0;
  // The "file" query value of the resolved short link, else the URL as passed.
  virtual Result<std::string> TryResolveShortenedDocumentURL(const Context& ctx, std::string_view url) const = 0;
  // The Location of the link's answer, else the link itself; statuses of 404 and above fail.
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view url) const = 0;
  virtual Result<model::User> User(const Context& ctx) const = 0;
  // A client of the same kind whose requests carry the given Authorization value.
  virtual std::shared_ptr<Client> WithAuthToken(std::string_view authorization) const = 0;
};

// Settings of a client beyond its base and credentials.
struct ClientOptions {
  // The service's own storage endpoint (config::Config::StorageURL, the same for every client
  // of a run, whatever its base): a document fetched from it (same scheme, host and port, path
  // at or below this one) is sent no key hash. Empty: no URL is the storage endpoint.
  std::string StorageURL;
  // The pace of PollSignatureResponse.
  PollTiming Polling;
  // The User-Agent of every request (config::GetUserAgent); empty: api::kDocumentLibraryUserAgent.
  std::string UserAgent;
  // The largest document FetchDocument reads (config::Config::MaxDocumentBytes).
  std::uint64_t MaxDocumentBytes = config::kDefaultMaxDocumentBytes;
  // The origins a redirect may lead the key hash to (ArchiveOriginsOf the configuration).
  std::vector<std::string> ArchiveOrigins;
  // The short-link service's bases (config::ShortLinkBases): short-link look-ups send the
  // configured Authorization there as well as to the API base.
  std::vector<std::string> ShortLinkBases;
};

// The options of a run: the configuration's storage endpoint, document ceiling and archive
// origins, and the given user agent.
ClientOptions ClientOptionsFor(const config::Config& config, std::string user_agent);

// The workflow-session client when isWorkflowSessionBaseURL(baseURL), else a defaultClient.
// `keycloak` adds a bearer token for one-shot credentials (may be null: no bearer step).
// The configured Authorization goes only to the origin of baseURL.
std::shared_ptr<Client> NewClient(std::shared_ptr<authentication::Client> keycloak, std::string base_url,
                                  std::string authorization, ClientOptions options = {});

// True when the URL parses and its path contains "/session/" followed by at least one
// character other than "/".
bool isWorkflowSessionBaseURL(std::string_view url);

}  // namespace norvanta::docapi
