#pragma once
// The document-side client of the API base. Its operations live in:
//   default_client.cpp   construction, account, signatures, signature requests, short links,
//                        storage and write locks
//   fetch_document.cpp   FetchDocument and StreamDocument with their manual redirects
//   sign_request.cpp     FileSignRequest, fileStatus and PollSignatureResponse
#include <memory>
#include <string>

#include "platform/docapi/client.hpp"
#include "platform/http/client.hpp"

namespace norvanta::docapi {

class defaultClient final : public Client {
 public:
  defaultClient(std::shared_ptr<authentication::Client> keycloak, std::string base_url, std::string authorization,
                ClientOptions options);

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, std::string_view bucket,
                                                         std::string_view document_id, bool skip_lock) const override;
  Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view url,
                                        std::string_view key_hash) const override;
  Result<FetchedDocument> StreamDocument(const Context& ctx, std::string_view url, std::string_view key_hash,
                                         const http::BodySink& sink) const override;
  Result<model::FileSignResponse> FileSignRequest(const Context& ctx,
                                                  const std::vector<model::FileSignRequest>& requests,
                                                  const FileSignRequestOptions& options) const override;
  std::string GetApiBase() const override { return baseURL; }
  Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                          const std::vector<std::string>& file_i_ds) const override;
  Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx, std::string_view id) const override;
  bool HasAuthHeader() const override { return !authHeader.empty(); }
  Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(
      const Context& ctx, std::string_view file_id) const override;
  Result<model::FileSignResponse> PollSignatureResponse(const Context& ctx, const model::FileSignResponse& first,
                                                        const FileStatusHandler& handler) const override;
  Status ShortenerPut(const Context& ctx, std::string_view identifier, std::string_view file_url) const override;
  Result<std::string> StoragePut(const Context& ctx, std::shared_ptr<http::BodySource> data) const override;
  Result<std::string> TryResolveShortenedDocumentURL(const Context& ctx, std::string_view url) const override;
  Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view url) const override;
  Result<model::User> User(const Context& ctx) const override;
  std::shared_ptr<Client> WithAuthToken(std::string_view authorization) const override;

  // The status of a sign request.
  Result<model::FileSignResponse> fileStatus(const Context& ctx, const std::string& request_id) const;

  // The polling pace, for the workflow-session client built on this one.
  const PollTiming& pollPeriod() const { return options_.Polling; }

 private:
  // `sink` empty: the body is held.
  Result<FetchedDocument> fetchDocumentTry(const Context& ctx, std::string url, std::string_view key_hash, int attempt,
                                           const std::string& first_origin, const http::BodySink& sink) const;
  // Whether a request to `origin` may carry the key hash of a fetch that began at `firstOrigin`.
  bool mayReceiveKeyHash(const Context& ctx, const std::string& origin, const std::string& first_origin) const;
  // Whether the URL is the service's own storage endpoint (origin and path prefix).
  bool isStorageURL(std::string_view url) const;

  std::string baseURL;
  std::shared_ptr<const http::Client> client;
  std::shared_ptr<const http::Client> noRedirectClient;
  std::shared_ptr<authentication::Client> keycloakClient;
  std::string authHeader;
  ClientOptions options_;  // storage endpoint, polling pace (period 2 s) and user agent
};

// isRedirectStatus: 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);

}  // namespace norvanta::docapi
