// Creating a signature request: documents archived and wrapped under a fresh request key,
// attachments stored, the request created at the service, the sign link answered.
#include <array>

#include <fmt/format.h>

#include "operations/prepare/local_checks.hpp"
#include "operations/requests/request_error.hpp"
#include "operations/requests/request_keys.hpp"
#include "operations/requests/request_links.hpp"
#include "operations/service/account_context.hpp"
#include "operations/service/service.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

namespace {

constexpr std::string_view kAttachmentBucket = "attachment";
// Each attachment is encrypted under 32 random bytes of its own.
constexpr std::size_t kAttachmentKeySize = 32;

Err MissingDocumentError(const FileReference& file) {
  return Err::New(fmt::format("URL and document are missing for file {}", logs::Quote(file.ID)));
}

// Refuses, before anything is read, stored or sent, a document that names neither a link nor
// content, and a document link whose key cannot be wrapped.
Status CheckRequestDocuments(const Context& ctx, const std::vector<RequestDocument>& documents) {
  for (const RequestDocument& document : documents) {
    if (document.File.URL.empty()) {
      if (!document.File.Document) return Fail(MissingDocumentError(document.File));
      continue;
    }
    // The keys are read here just to learn whether the link yields them. encryptEncryptionKey
    // reads them again later, so these copies are wiped at once.
    auto keys = NV_TRY(documentKeysFromInputURL(ctx, document.File.URL));
    crypto::Wipe(keys.EncryptionKey);
    crypto::Wipe(keys.EncryptedEncryptionKey);
  }
  return {};
}

// The keys that a processed document's metadata holds, for logging.
EncryptionKeys MetadataKeys(const pdf::model::PdfMetadata& metadata) {
  const auto& archive = metadata.DocumentOptions.DigitalArchiveOptions;
  // The values are matched to the fields by position, so a change in the field order of
  // EncryptionKeys has to be followed here.
  return {archive.EncryptionKey, "", archive.EncryptedEncryptionKey, archive.PasswordEncryptionAlgorithm};
}

std::vector<api::SignaturePositionRepresentation> PositionRepresentations(
    const std::vector<SignaturePosition>& positions) {
  std::vector<api::SignaturePositionRepresentation> out;
  out.reserve(positions.size());
  for (const SignaturePosition& position : positions) out.push_back(position.ToRepresentation());
  return out;
}

}  // namespace

// Stores the attachments one after the other, each under its own key, and returns their names and
// links in the same order. The first attachment without content or with a failed upload ends the
// call with an error.
Result<std::vector<api::Attachment>> Service::uploadAttachments(const Context& ctx,
                                                                const std::vector<Attachment>& attachments,
                                                                const api::User& user) const {
  std::vector<api::Attachment> out;
  const api::DocumentStore store = user.Features.DocumentStore();
  for (const Attachment& attachment : attachments) {
    if (!attachment.Body) return Fail(fmt::format("attachment {} has no content", logs::Quote(attachment.FileName)));
    std::array<std::uint8_t, kAttachmentKeySize> key{};
    // Both forms of the key get their guard as soon as they exist, so a failure in the random
    // source or in the upload wipes them too.
    crypto::WipeOnExit wipe_key(key);
    NV_TRY(crypto::RandomBytes(key));
    std::string hex_key = encoding::HexEncode(key);
    crypto::WipeOnExit wipe_hex(hex_key);
    auto stored = NV_TRY(nvtaV2Client()->StoreFile(ctx, store, *attachment.Body, hex_key, kAttachmentBucket));
    // The link carries its own key: the 32 random bytes follow the "#" as 64 hex characters. It is
    // built before the guards wipe the key at the end of this pass.
    out.push_back(api::Attachment{attachment.FileName, stored + "#" + hex_key});
  }
  return out;
}

// Checks come first, side effects later. Once the documents have passed the local checks and the
// account is read, one request key is made, and documents given as content are processed and
// archived. Then each document's key is wrapped under the request key and put into an envelope
// item, the attachments are stored, and the service is asked to create the request. The sign link
// is built from its answer. An error at any step ends the call, so the service does not hear of a
// request whose documents could not be wrapped.
Result<RequestResponse> Service::Request(const Context& caller_ctx, bool no_prepare,
                                         std::vector<RequestDocument> documents,
                                         pdf::processor::PrepareParams prepare_params,
                                         SignatureRequestOptions options) const {
  NV_TRY(CheckRequestDocuments(caller_ctx, documents));
  // What the documents refuse is told before the account is read and anything is stored.
  for (const RequestDocument& document : documents) {
    // Links have no content to check here, and a document with neither link nor content was
    // already refused by CheckRequestDocuments.
    if (!document.File.URL.empty() || !document.File.Document) continue;
    NV_TRY(CheckDocumentBeforeService(caller_ctx, *document.File.Document,
                                      DocumentRun{&prepare_params, nullptr, /*processed_as_is=*/true, no_prepare}));
  }

  auto user = NV_TRY(userSource()->User(caller_ctx));
  const Context ctx = WithAccount(caller_ctx, user);

  auto keys = NV_TRY(newRequestEncryptionKey(ctx, options));
  // The guard lives until the method returns, because the key is needed for wrapping, for the API
  // parameters and again for the sign link.
  crypto::WipeOnExit wipe_request_key(keys.EncryptionKey);

  // processForRequest stores the archive copy without a password, which cannot work for a link
  // whose key is protected. The protection of the request key is a separate matter, held in keys,
  // and is not touched by this.
  prepare_params.PasswordEncryptionAlgorithm.clear();
  logs::Debug(ctx, "Request encryption key generated",
              {{"keys", keys},
               {"document_encryption_key", crypto::KeyDigest(prepare_params.EncryptionHexKey)},
               {"with_password", options.WithPassword},
               {"has_custom_password", !options.CustomPassword.empty()}});

  const api::DocumentStore store = user.Features.DocumentStore();
  // One slot for each document, links included, so that the same index serves both lists. The slot
  // of a link keeps its default value, and the fallbacks in the envelope loop rely on its empty
  // fields.
  std::vector<pdf::model::PdfMetadata> metadata(documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    RequestDocument& document = documents[i];
    if (!document.File.URL.empty()) {
      logs::Debug(ctx, "Document given as URL, its key is read from the URL fragment instead of from metadata",
                  {{"document_index", i}, {"document_url", urls::DigestedFragmentURL(document.File.URL)}});
      continue;
    }
    // The file reference is passed as a copy, so document.File.URL stays empty and
    // encryptEncryptionKey later takes the key from the metadata.
    auto processed = NV_TRY(processForRequest(ctx, store, no_prepare, prepare_params, document.File));
    metadata[i] = std::move(processed);
    logs::Debug(
        ctx, "Document keys read from processed document metadata",
        {{"document_index", i},
         {"document_keys", MetadataKeys(metadata[i])},
         {"digital_archive_url", urls::DigestedFragmentURL(metadata[i].DocumentOptions.DigitalArchiveOptions.Uri)}});
  }

  api::CreateSignatureRequestParams params;
  for (const pdf::model::PdfMetadata& m : metadata) {
    // The flag belongs to the whole request: one document with a QR code among several is enough
    // to set it.
    if (m.DocumentOptions.DigitalArchiveOptions.AddQrCode) params.VLMEnabled = true;
  }

  const bool pades = user.Features.PAdESSignEnabled();
  json::List<api::EnvelopeItem> items;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    RequestDocument& document = documents[i];
    const pdf::model::PdfMetadata& m = metadata[i];
    // The id stored in the processed document comes first; the reference's own id stands in when
    // the metadata has none, as for a document given as a link.
    std::string file_id = m.FileUID.empty() ? document.File.GetID() : m.FileUID;
    std::string link = m.DocumentOptions.DigitalArchiveOptions.Uri;
    // Metadata left at its default has no archive link, so the link the caller gave is the one
    // that gets the wrapped key.
    if (link.empty()) link = document.File.URL;
    logs::Debug(ctx, "Digital Archive URL before wrapping the document key",
                {{"document_index", i}, {"digital_archive_url", urls::DigestedFragmentURL(link)}});
    auto wrapped = NV_TRY(encryptEncryptionKey(ctx, link, m, document, keys));
    logs::Debug(ctx, "Digital Archive URL after wrapping the document key",
                {{"document_index", i}, {"digital_archive_url", urls::DigestedFragmentURL(wrapped)}});
    // Asked for the wrapped link, the same one the item carries, and asked before that string is
    // moved into the item.
    auto document_id = NV_TRY(archiveService()->GetDocumentID(ctx, wrapped));
    logs::Info(ctx, "Generated DocumentID", {{"documentID", document_id}, {"documentID_length", document_id.size()}});

    api::EnvelopeItem item;
    item.DigitalArchiveLink = std::move(wrapped);
    item.Filename = document.Filename;
    item.LegalWeight = document.LegalWeight;
    item.Jurisdiction = document.Jurisdiction;
    item.DocumentID = std::move(document_id);
    item.SignaturePosition = document.SignaturePosition;
    item.SignaturePositions = PositionRepresentations(document.SignaturePositions);
    // With PAdES signing enabled the item is known by the file id; otherwise by the Keccak-256
    // hash of the whole document, taken from the metadata.
    item.FileID = pades ? std::move(file_id)
                        : pdf::model::GetHash(m.Hashes, pdf::model::kHashAlgorithmKeccak256,
                                              pdf::model::kHashSourceWholeDocument);
    items.push_back(std::move(item));
  }

  // The API takes base64 of the key's bytes, not the text held in keys, hence the conversion. The
  // password algorithm is sent along with it, but keys.Password is not set in these parameters; it
  // goes back to the caller in the response.
  auto key_bytes = NV_TRY(encryptionKeyBytesForPasswordAlgorithm(ctx, keys));
  crypto::WipeOnExit wipe_key_bytes(key_bytes);
  api::EncryptionParams encryption;
  encryption.Key = encoding::Base64Encode(key_bytes, encoding::kURLEncoding);
  encryption.PasswordAlgorithm = keys.EncryptionAlgorithm;
  logs::Debug(ctx, "Request key encoded as base64 for the API encryption params",
              {{"keys", keys},
               {"key_bytes_length", key_bytes.size()},
               {"encryption_params_key", crypto::KeyDigest(encryption.Key)},
               {"encryption_params_password_algorithm", encryption.PasswordAlgorithm}});

  // Attachments wait until the documents are wrapped, so a document that fails does not leave
  // uploaded attachments behind.
  auto attachments = NV_TRY(uploadAttachments(ctx, options.Attachments, user));

  // The caller's request is copied first and its lists are filled afterwards; the other way round,
  // the copy would overwrite the envelope items and attachments built above.
  params.SignatureRequest = options.SignatureRequest;
  params.SignatureRequest.EnvelopeItems = std::move(items);
  params.SignatureRequest.Attachments = std::move(attachments);
  params.EncryptionParams = std::move(encryption);
  params.IsIndividual = prepare_params.Form;
  params.SigningProcessID = options.SigningProcessID;
  params.SuccessRedirectURL = options.SuccessRedirectURL;
  params.FailureRedirectURL = options.FailureRedirectURL;
  params.TeamSpaceID = options.TeamSpaceID;

  // Both calls get the same parameters, and SendEmail alone picks between them; the sign link is
  // built from the answer in either case.
  auto created = options.SendEmail ? apiClient()->CreateSignatureRequestSendingEmail(ctx, params)
                                   : apiClient()->CreateSignatureRequestReturningToken(ctx, params);
  // Wiped before the result is checked, so a failed call clears the encoded key as well.
  // EncryptionParams was assigned above, so it holds a value here.
  crypto::Wipe(params.EncryptionParams->Key);
  if (!created) return Fail(created.error());

  auto sign_link = NV_TRY(buildAppDomainSignURL(ctx, *created, options, keys));

  // The password is copied as it stands and may be empty; the log below records just whether there
  // is one.
  RequestResponse response{sign_link, keys.Password};
  logs::Debug(ctx, "Signature request created, returning key material to the caller",
              {{"keys", keys},
               {"returns_password", !response.Password.empty()},
               {"request_url", LoggedRequestLink(response.RequestURL)}});
  return response;
}

}  // namespace norvanta::operations
