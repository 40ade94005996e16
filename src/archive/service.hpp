#pragma once
// The operations' access to the digital archive: fresh archive links, storing a document once
// under its link, appending a signed version, fetching a stored document or comparing one with
// a document, and finding a stored document's identifier behind a short link. Archive uploads
// carry the caller's address. A stored document's stream is left at its start for the caller.
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "archive/client/nvta_client.hpp"
#include "platform/api/client.hpp"

namespace norvanta::archive {

using client::ArchivedCopy;
using client::DocumentStore;
using client::FetchedDocument;

// Length of the identifiers that GenerateID draws.
inline constexpr std::size_t kArchiveIDLength = 11;
// Identifiers GenerateID tries before it gives up.
inline constexpr int kGenerateIDTries = 10;

class Service {
 public:
  virtual ~Service() = default;
  // Stores `document` as a new version after `previousVersion`.
  virtual Status AppendDocument(const Context& ctx, const DocumentStore& store, std::istream& previous_version,
                                std::istream& document, std::string_view version, std::string_view file_url,
                                std::string_view password) const = 0;
  // Whether the document stored under the link is `document` byte for byte (client::CompareDocument).
  virtual Result<ArchivedCopy> CompareDocument(const Context& ctx, std::string_view file_url, std::string_view password,
                                               std::istream& document) const = 0;
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view file_url,
                                                std::string_view password) const = 0;
  // "<base>/<identifier>" with an identifier that the short-link service does not know.
  virtual Result<std::string> GenerateID(const Context& ctx, std::string_view base) const = 0;
  // The stored document's identifier behind a (short) link; "" for the empty link.
  virtual Result<std::string> GetDocumentID(const Context& ctx, std::string_view link) const = 0;
  virtual Status StoreDocument(const Context& ctx, const DocumentStore& store, std::istream& document,
                               std::string_view file_url, std::string_view password) const = 0;
  // Nothing when the short-link service already knows the link's identifier, else StoreDocument.
  virtual Status StoreDocumentIfRequired(const Context& ctx, const DocumentStore& store, std::string_view file_url,
                                         std::istream& document, std::string_view password) const = 0;
};

class defaultService final : public Service {
 public:
  defaultService(std::shared_ptr<const api::Client> api_client, std::shared_ptr<const client::NvtaClient> nvta_client,
                 std::string api_base)
      : api_client_(std::move(api_client)), nvta_client_(std::move(nvta_client)), api_base_(std::move(api_base)) {}

  Status AppendDocument(const Context& ctx, const DocumentStore& store, std::istream& previous_version,
                        std::istream& document, std::string_view version, std::string_view file_url,
                        std::string_view password) const override;
  Result<ArchivedCopy> CompareDocument(const Context& ctx, std::string_view file_url, std::string_view password,
                                       std::istream& document) const override;
  Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view file_url,
                                        std::string_view password) const override;
  Result<std::string> GenerateID(const Context& ctx, std::string_view base) const override;
  Result<std::string> GetDocumentID(const Context& ctx, std::string_view link) const override;
  Status StoreDocument(const Context& ctx, const DocumentStore& store, std::istream& document,
                       std::string_view file_url, std::string_view password) const override;
  Status StoreDocumentIfRequired(const Context& ctx, const DocumentStore& store, std::string_view file_url,
                                 std::istream& document, std::string_view password) const override;

 private:
  std::shared_ptr<const api::Client> api_client_;
  std::shared_ptr<const client::NvtaClient> nvta_client_;
  std::string api_base_;
};

std::shared_ptr<Service> NewService(std::shared_ptr<const api::Client> api_client,
                                    std::shared_ptr<const client::NvtaClient> nvta_client, std::string api_base);

// The stored document's identifier behind a link: the link resolved once (a short link to the
// document link in its "file" parameter), then the last segment of its path.
Result<std::string> DocumentIDFromLink(const Context& ctx, const api::Client& api_client, std::string_view link);

// The last segment of the link's path ("" when the path is empty or ends with "/").
Result<std::string> getDigitalArchiveId(const Context& ctx, std::string_view link);

}  // namespace norvanta::archive
