// Making sure a document of a request is processed and archived, and matches what the archive
// already holds under its link.
#include "operations/requests/request_error.hpp"
#include "operations/service/differing_copy.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

Result<pdf::model::PdfMetadata> Service::processForRequest(const Context& ctx, const api::DocumentStore& store,
                                                           bool no_prepare,
                                                           const pdf::processor::PrepareParams& prepare_params,
                                                           FileReference file) const {
  if (!file.Document) return Fail("processForRequest: the document has no content");
  auto metadata = pdfProcessor()->GetMetadata(ctx, *file.Document);
  if (!metadata) return Fail(metadata.error());
  if (metadata->Salt.empty()) {
    if (no_prepare) return Fail(requests::UnprocessedFileError(ctx));
    auto prepared = NV_TRY(Prepare(ctx, std::move(file), prepare_params));
    file = std::move(prepared);
    if (!file.Document) return Fail("processForRequest: the prepared document has no content");
    metadata = pdfProcessor()->GetMetadata(ctx, *file.Document);
    if (!metadata) return Fail(metadata.error());
  }
  const std::string& link = metadata->DocumentOptions.DigitalArchiveOptions.Uri;
  if (link.empty()) {
    return Fail(
        requests::RequestError(ctx, errors::codes::kDigitalArchiveUrlMissing, "Digital archive URL is required"));
  }
  NV_TRY(verifyMatchesDADocument(ctx, *metadata, *file.Document));
  logs::Debug(ctx, "Storing document in the digital archive encrypted with the prepare params key",
              {{"prepare_encryption_key", crypto::KeyDigest(prepare_params.EncryptionHexKey)},
               {"prepare_password_algorithm", prepare_params.PasswordEncryptionAlgorithm},
               {"digital_archive_url", urls::DigestedFragmentURL(link)}});
  // The link carries the document's own key, which the archive copy is encrypted with. No
  // password goes with it: a link whose key is protected cannot be stored from here, and a
  // password that is not the key's own would store a copy that no link opens.
  NV_TRY(archiveService()->StoreDocumentIfRequired(ctx, store, link, *file.Document, ""));
  return metadata;
}

Status Service::verifyMatchesDADocument(const Context& ctx, const pdf::model::PdfMetadata& metadata,
                                        std::istream& document) const {
  auto compared =
      archiveService()->CompareDocument(ctx, metadata.DocumentOptions.DigitalArchiveOptions.Uri, "", document);
  if (!compared) {
    if (errors::GetErrorCode(compared.error()) == errors::codes::kDocumentNotFound) return {};
    return Fail(compared.error());
  }
  if (!compared->Same) {
    NV_TRY(ReadDifferingCopy(ctx, *this, metadata.DocumentOptions.DigitalArchiveOptions.Uri, ""));
    return Fail(requests::RequestError(ctx, errors::codes::kDigitalArchiveDocumentMismatch,
                                       "This document doesn't match with stored one. Have you edited the file?"));
  }
  return {};
}

}  // namespace norvanta::operations
