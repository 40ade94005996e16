/*
 * Joins the short-link API client and the archive client into the archive operations. Storing and
 * appending go through one upload method of the archive client, with the caller's address put into
 * the context first; fetching and comparing pass the context on as it is. Identifiers are read
 * from the last path segment of a link, and the short-link service decides whether one is already
 * in use. A failed call ends the operation at once and its error is returned.
 */
#include "archive/service.hpp"

#include "archive/client/file_url.hpp"
#include "archive/error.hpp"
#include "archive/identifier.hpp"
#include "archive/storage/forwarded_client_ip.hpp"
#include "platform/http/client_ip.hpp"

namespace norvanta::archive {

namespace {

// The request context with the caller's address (set by the Local API) as the address that
// archive uploads forward.
Context WithCallerAddress(const Context& ctx) {
  std::string address = http::ClientIPFromContext(ctx);
  // With no address the context goes on unchanged, so no empty address is stored in it.
  if (address.empty()) return ctx;
  return storage::WithForwardedClientIP(ctx, std::move(address));
}

// The link without its fragment: only what a request may carry.
Result<std::string> RequestLink(const Context& ctx, std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail(NewError(ctx, errors::codes::kUnknownError, "Unable to parse uri"));
  // Parsing comes first so that the fragment is cut from a parsed link; the result is what goes
  // out to the short-link service.
  return client::LinkWithoutFragment(std::move(*url));
}

}  // namespace

Result<std::string> getDigitalArchiveId(const Context& ctx, std::string_view link) {
  return client::getStorageId(ctx, link);
}

Result<std::string> DocumentIDFromLink(const Context& ctx, const api::Client& api_client, std::string_view link) {
  // An empty link yields an empty identifier without a request and without an error.
  if (link.empty()) return std::string();
  auto request_link = NV_TRY(RequestLink(ctx, link));
  // The link is resolved before its last segment is taken, because a short link's own last segment
  // is not the stored document's identifier.
  auto resolved = NV_TRY(api_client.TryResolveShortenedURL(ctx, request_link));
  return getDigitalArchiveId(ctx, resolved);
}

Status defaultService::AppendDocument(const Context& ctx, const DocumentStore& store, std::istream& previous_version,
                                      std::istream& document, std::string_view version, std::string_view file_url,
                                      std::string_view password) const {
  return nvta_client_->StoreDocument(WithCallerAddress(ctx), store, &previous_version, document, version, file_url,
                                     password, "");
}

Result<ArchivedCopy> defaultService::CompareDocument(const Context& ctx, std::string_view file_url,
                                                     std::string_view password, std::istream& document) const {
  return nvta_client_->CompareDocument(ctx, file_url, password, document);
}

Result<FetchedDocument> defaultService::FetchDocument(const Context& ctx, std::string_view file_url,
                                                      std::string_view password) const {
  return nvta_client_->FetchDocument(ctx, file_url, password);
}

Result<std::string> defaultService::GenerateID(const Context& ctx, std::string_view base) const {
  // Only an identifier that is already known leads to another draw; an error from the random
  // source or the lookup returns immediately instead of using up a try. Eleven characters of six
  // bits each make 66 random bits, so a second round is rare.
  for (int attempt = 0; attempt < kGenerateIDTries; ++attempt) {
    auto id = NV_TRY(NewIdentifier(kArchiveIDLength));
    auto known = NV_TRY(api_client_->ShortenerExists(ctx, id));
    if (!known) return std::string(base) + "/" + id;
  }
  return Fail(NewError(ctx, errors::codes::kUnknownError, "failed to generated unique nanoid, retries count exceeded"));
}

Result<std::string> defaultService::GetDocumentID(const Context& ctx, std::string_view link) const {
  return DocumentIDFromLink(ctx, *api_client_, link);
}

Status defaultService::StoreDocument(const Context& ctx, const DocumentStore& store, std::istream& document,
                                     std::string_view file_url, std::string_view password) const {
  // The null previous version and the empty version mark a first store, where AppendDocument
  // passes both.
  return nvta_client_->StoreDocument(WithCallerAddress(ctx), store, nullptr, document, "", file_url, password, "");
}

Status defaultService::StoreDocumentIfRequired(const Context& ctx, const DocumentStore& store,
                                               std::string_view file_url, std::istream& document,
                                               std::string_view password) const {
  // The identifier is taken from the link as given, without resolving it, so file_url must be the
  // document link itself and not a short link to it.
  auto id = NV_TRY(getDigitalArchiveId(ctx, file_url));
  auto known = NV_TRY(api_client_->ShortenerExists(ctx, id));
  // A known identifier counts as success, which lets a caller repeat the call; the document stream
  // is not read in that case.
  if (known) return {};
  return StoreDocument(ctx, store, document, file_url, password);
}

std::shared_ptr<Service> NewService(std::shared_ptr<const api::Client> api_client,
                                    std::shared_ptr<const client::NvtaClient> nvta_client, std::string api_base) {
  return std::make_shared<defaultService>(std::move(api_client), std::move(nvta_client), std::move(api_base));
}

}  // namespace norvanta::archive
