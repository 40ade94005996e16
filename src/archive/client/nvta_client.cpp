/*
 * Passes each client call on to the function of the same name in the namespace, adding the stored
 * API client and, for signature-request links, the short-link domain. The object has no other
 * state and its methods are const, so one call leaves nothing behind in it for the next.
 */
#include "archive/client/nvta_client.hpp"

#include "archive/client/password_protected_key.hpp"
#include "archive/client/signature_request_url.hpp"

namespace norvanta::archive::client {

Result<FileURI> defaultNvtaClient::DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                                         std::string_view password) const {
  // The qualifier is needed: inside the class the bare name would find this member instead. The
  // function takes the link by value after the password, so the caller's `file` stays unchanged.
  return client::DecryptPasswordProtectedEncryptionKey(ctx, password, file);
}

Result<FetchedDocument> defaultNvtaClient::FetchDocument(const Context& ctx, std::string_view file_url,
                                                         std::string_view password) const {
  // The pointer is dereferenced unchecked, so the client must be built with a non-null API client.
  return client::FetchDocument(ctx, *api_client_, nullptr, file_url, password);
}

Result<ArchivedCopy> defaultNvtaClient::CompareDocument(const Context& ctx, std::string_view file_url,
                                                        std::string_view password, std::istream& document) const {
  return client::CompareDocument(ctx, *api_client_, nullptr, file_url, password, document);
}

Result<SignatureRequestURI> defaultNvtaClient::ResolveSignatureRequestURL(const Context& ctx, std::string_view link,
                                                                          std::string_view password) const {
  return client::ResolveSignatureRequestURL(ctx, *api_client_, link, password, options_.ShortLinkDomain);
}

Result<std::vector<std::string>> defaultNvtaClient::SignatureRequestFileIDs(const Context& ctx,
                                                                            std::string_view link) const {
  return client::SignatureRequestFileIDs(ctx, *api_client_, link, options_.ShortLinkDomain);
}

Status defaultNvtaClient::StoreDocument(const Context& ctx, const DocumentStore& store, std::istream* previous_version,
                                        std::istream& document, std::string_view version, std::string_view file_url,
                                        std::string_view password, std::string_view bucket) const {
  return client::StoreDocument(ctx, api_client_, nullptr, nullptr, store, previous_version, document, version, file_url,
                               password, bucket);
}

Result<std::string> defaultNvtaClient::StoreFile(const Context& ctx, const DocumentStore& store, std::istream& file,
                                                 std::string_view hex_key, std::string_view bucket) const {
  return client::StoreFile(ctx, api_client_, nullptr, nullptr, store, file, hex_key, bucket);
}

Result<std::vector<AddSignatureDocument>> defaultNvtaClient::SignDocuments(
    const Context& ctx, std::vector<AddSignatureDocument>& documents, std::string_view signer_token,
    pdf::model::SignatureOptions& options, const docapi::FileStatusHandler& status_handler) const {
  // The null processor selects the default one. `documents` and `options` go through by reference
  // and are changed in the caller's hands; the returned records are copies of them.
  return client::SignDocuments(ctx, *api_client_, nullptr, documents, signer_token, options, status_handler);
}

std::shared_ptr<NvtaClient> NewNvtaClient(std::shared_ptr<const docapi::Client> api_client, NvtaClientOptions options) {
  // The new object shares ownership of the API client, which therefore lives at least as long as
  // the object does.
  return std::make_shared<defaultNvtaClient>(std::move(api_client), std::move(options));
}

}  // namespace norvanta::archive::client
