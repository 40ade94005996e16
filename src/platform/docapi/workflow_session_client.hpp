#pragma once
// The document-side client of a workflow session: documents are posted to the session URL for
// signing and its answers report the session's current step and the signatures made. Every
// other operation is that of a defaultClient built on the session URL.
#include <memory>
#include <string>

#include "platform/docapi/default_client.hpp"
#include "platform/http/client.hpp"

namespace norvanta::docapi {

class workflowSessionClient final : public Client {
 public:
  workflowSessionClient(std::shared_ptr<authentication::Client> keycloak, std::string session_url,
                        std::string authorization, ClientOptions options);

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, std::string_view bucket,
                                                         std::string_view document_id, bool skip_lock) const override;
  Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view url,
                                        std::string_view key_hash) const override;
  Result<FetchedDocument> StreamDocument(const Context& ctx, std::string_view url, std::string_view key_hash,
                                         const http::BodySink& sink) const override;
  Result<model::FileSignResponse> FileSignRequest(const Context& ctx,
                                                  const std::vector<model::FileSignRequest>& requests,
                                                  const FileSignRequestOptions& options) const override;
  std::string GetApiBase() const override;
  Result<model::GetSignaturesResponse> GetFilesSignatures(const Context& ctx,
                                                          const std::vector<std::string>& file_i_ds) const override;
  Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx, std::string_view id) const override;
  bool HasAuthHeader() const override;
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

  // The status request of a polling: the session's current state (the request identifier is
  // not part of the request).
  Result<model::FileSignResponse> signatureResponse(const Context& ctx, const std::string& request_id) const;

 private:
  defaultClient defaultClient_;
  std::string sessionBaseURL;
  std::shared_ptr<const http::Client> httpClient;
  // What a client with another Authorization is built from.
  std::shared_ptr<authentication::Client> keycloakClient;
  ClientOptions options_;
};

std::shared_ptr<Client> newWorkflowSessionClient(std::shared_ptr<authentication::Client> keycloak,
                                                 std::string session_url, std::string authorization,
                                                 ClientOptions options);

}  // namespace norvanta::docapi
