#pragma once
// The document client: the one interface through which the rest of the system reaches the
// digital archive and resolves signature-request links and their keys.
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/client/digital_archive.hpp"
#include "archive/client/encryption_scheme.hpp"
#include "archive/client/sign_documents.hpp"
#include "platform/docapi/client.hpp"

namespace norvanta::archive::client {

class NvtaClient {
 public:
  virtual ~NvtaClient() = default;

  virtual Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                                std::string_view password) const = 0;
  // The plain document behind a key-carrying link, and its metadata.
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view file_url,
                                                std::string_view password) const = 0;
  // Whether the document behind a key-carrying link is `document` byte for byte, and its metadata.
  virtual Result<ArchivedCopy> CompareDocument(const Context& ctx, std::string_view file_url, std::string_view password,
                                               std::istream& document) const = 0;
  virtual Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, std::string_view link,
                                                                 std::string_view password) const = 0;
  // The identifiers of the documents a signature-request link names; no key is opened.
  virtual Result<std::vector<std::string>> SignatureRequestFileIDs(const Context& ctx, std::string_view link) const = 0;
  // Stores a new document (`previousVersion` null or empty) or a new version of a stored one;
  // the document's stream is left at its start. `bucket` empty: "storage".
  virtual Status StoreDocument(const Context& ctx, const DocumentStore& store, std::istream* previous_version,
                               std::istream& document, std::string_view version, std::string_view file_url,
                               std::string_view password, std::string_view bucket) const = 0;
  // Stores a file under its hex key in the external store; returns its URL.
  virtual Result<std::string> StoreFile(const Context& ctx, const DocumentStore& store, std::istream& file,
                                        std::string_view hex_key, std::string_view bucket) const = 0;
  // Signs the documents with one sign request to the service (or with signatures it already
  // holds for them); the records get their SignedContent and the options their SignedAt.
  virtual Result<std::vector<AddSignatureDocument>> SignDocuments(
      const Context& ctx, std::vector<AddSignatureDocument>& documents, std::string_view signer_token,
      pdf::model::SignatureOptions& options, const docapi::FileStatusHandler& status_handler) const = 0;
};

struct NvtaClientOptions {
  // The host suffix of the system's short links (config::Config::ShortenerURL's host).
  std::string ShortLinkDomain;
};

// Forwards every operation to the package's operations over the document-side API client,
// with the default processor and the storage driver that each store call chooses.
class defaultNvtaClient final : public NvtaClient {
 public:
  defaultNvtaClient(std::shared_ptr<const docapi::Client> api_client, NvtaClientOptions options)
      : api_client_(std::move(api_client)), options_(std::move(options)) {}

  Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                        std::string_view password) const override;
  Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view file_url,
                                        std::string_view password) const override;
  Result<ArchivedCopy> CompareDocument(const Context& ctx, std::string_view file_url, std::string_view password,
                                       std::istream& document) const override;
  Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, std::string_view link,
                                                         std::string_view password) const override;
  Result<std::vector<std::string>> SignatureRequestFileIDs(const Context& ctx, std::string_view link) const override;
  Status StoreDocument(const Context& ctx, const DocumentStore& store, std::istream* previous_version,
                       std::istream& document, std::string_view version, std::string_view file_url,
                       std::string_view password, std::string_view bucket) const override;
  Result<std::string> StoreFile(const Context& ctx, const DocumentStore& store, std::istream& file,
                                std::string_view hex_key, std::string_view bucket) const override;
  Result<std::vector<AddSignatureDocument>> SignDocuments(
      const Context& ctx, std::vector<AddSignatureDocument>& documents, std::string_view signer_token,
      pdf::model::SignatureOptions& options, const docapi::FileStatusHandler& status_handler) const override;

 private:
  std::shared_ptr<const docapi::Client> api_client_;
  NvtaClientOptions options_;
};

std::shared_ptr<NvtaClient> NewNvtaClient(std::shared_ptr<const docapi::Client> api_client,
                                          NvtaClientOptions options = {});

}  // namespace norvanta::archive::client
