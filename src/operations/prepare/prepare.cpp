// Preparing a document: the archive link, the engine's processing on the road the scope and
// account choose, the archive copy, the form announcement and the key-carrying result link.
#include <fmt/format.h>

#include "archive/service.hpp"
#include "operations/prepare/local_checks.hpp"
#include "operations/prepare/pades_sign.hpp"
#include "operations/prepare/watermark.hpp"
#include "operations/service/account_context.hpp"
#include "operations/service/service.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/memory/account.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations {

namespace {

// Builds the error for anchors on a road other than PAdES. isPadesSign needs both the scope and
// the account feature, so with scope "sign" the account must be what is lacking; with any other
// scope the message tells the caller how to pass the right one.
Err AnchorsWithoutPadesError(const Context& ctx, std::string_view scope) {
  std::string message;
  if (scope == pdf::processor::kScopeSign) {
    message = "signature anchors require a PAdES-enabled account";
  } else {
    // An empty scope is shown as kScopeRegister, so that the message names a scope instead of
    // empty quotes.
    message = fmt::format(
        "signature anchors require the sign scope, but scope is {}: pass --scope sign (CLI) or scope=sign (server "
        "mode)",
        logs::Quote(scope.empty() ? pdf::processor::kScopeRegister : scope));
  }
  return errors::Error{errors::codes::kMissingParameter, std::move(message), tracing::GetTraceContext(ctx), {}};
}

// The engine's work on the road that the scope and the account choose (`pades`: isPadesSign).
Result<pdf::processor::Stream> ProcessOnPreparationRoad(const Context& ctx, const Service& service,
                                                        const api::User& user, bool pades, std::istream& document,
                                                        const std::string& link,
                                                        const pdf::processor::PrepareParams& params) {
  const pdf::processor::Processor& processor = *service.pdfProcessor();
  // A true `pades` implies scope "sign", so this branch and the attachment branch below can never
  // both apply.
  if (pades) {
    logs::Info(ctx, "Preparing document for PAdES.",
               {logs::String("digital_archive_url", urls::DigestedFragmentURL(link))});
    return processor.PrepareForPAdES(ctx, user, document, link, params);
  }
  // Attachments leave before the template lookup: they cause no download, and the PDF/A and UseGS
  // settings do not reach this call.
  if (params.Scope == pdf::processor::kScopeAttachment) {
    return processor.AddMetadata(ctx, document, link, params.EncryptionHexKey);
  }
  // Null when the account has no template, and Process is then given a null pointer. The local
  // owner keeps a downloaded template alive until Process returns.
  auto watermark =
      NV_TRY(getWatermark(ctx, *service.httpClient(), params.Lang, params.Scope, params.DigitalArchive, user));
  logs::Info(ctx, "About to process document", {logs::Bool("watermark", watermark != nullptr)});
  return processor.Process(ctx, document, watermark.get(), watermarkReplacements(user), link, params.DigitalArchive,
                           params.PdfA, params.EncryptionHexKey, params.UseGS);
}

// The form's file record, announced to the service.
api::CreateFileParams FormFileRecord(const pdf::model::PdfMetadata& metadata) {
  api::CreateFileParams form;
  // The hash and identifier come from the metadata of the prepared document, not of the input, so
  // the record describes the file that is handed back.
  form.Hashes.push_back({"SHA-512", pdf::model::GetHash(metadata.Hashes, "SHA-512", "whole_document")});
  form.ClaimKey = metadata.ClaimEncryptionPublicKey;
  form.Vellumark = metadata.DocumentOptions.DigitalArchiveOptions.AddQrCode;
  form.FormStatus = "active";
  form.Id = metadata.FileUID;
  return form;
}

}  // namespace

// Runs the steps in order of cost: local checks, account, feature checks, link, processing,
// storage, announcement. The first failure returns at once, and nothing here takes back steps
// already done, so a new check that can refuse a document belongs before GenerateID.
Result<FileReference> Service::Prepare(const Context& ctx, FileReference file,
                                       const pdf::processor::PrepareParams& params) const {
  if (!file.HaveDocument()) {
    return Fail(errors::Error{
        errors::codes::kUnableToProcessInputFile, "Missing file content", tracing::GetTraceContext(ctx), {}});
  }
  // The account the operation already read (each document of a request), else read now, after
  // what the document refuses has been told.
  const api::User* known = AccountOf(ctx);
  // With an account in the context the check is skipped, because PrepareEach has already run it on
  // its documents. Another caller that puts an account in the context must do the same first.
  if (known == nullptr) {
    NV_TRY(CheckDocumentBeforeService(ctx, *file.Document, DocumentRun{&params}));
  }
  Result<api::User> user = known != nullptr ? Result<api::User>(*known) : userSource()->User(ctx);
  if (!user) return Fail(user.error());

  const bool pades = isPadesSign(ctx, params.Scope, *user);
  // Anchors are refused rather than dropped, since only the PAdES road is meant to place them.
  if (!params.SignatureAnchors.empty() && !pades) {
    return Fail(AnchorsWithoutPadesError(ctx, params.Scope));
  }
  // Only the presence of the key counts here, not its value. The is_object test covers an account
  // whose features are not a JSON object.
  const nlohmann::json& features = user->Features.value;
  if (params.DigitalArchive && !(features.is_object() && features.contains("digital_archive"))) {
    return Fail("digital archive is unavailable in your user account");
  }

  // The road for signing reads the document whole, with room for its update: that much must be
  // there before the archive link is reserved.
  if (pades) NV_TRY(memory::Weigh(pdf::reader::WholeReadRoom(*file.Document)));

  // A forced shortener base wins over the one in the account's features.
  const std::string base = forceShortenerURL().empty() ? user->Features.DigitalArchive() : forceShortenerURL();
  // The link has to exist before processing, because each road hands it to the engine together
  // with the document.
  auto link = NV_TRY(archiveService()->GenerateID(ctx, base));

  logs::Debug(
      ctx, "Preparing document with the prepare params encryption key",
      {logs::String("prepare_encryption_key", crypto::KeyDigest(params.EncryptionHexKey)),
       logs::String("prepare_password_algorithm", params.PasswordEncryptionAlgorithm),
       logs::String("scope", params.Scope), logs::String("digital_archive_url", urls::DigestedFragmentURL(link))});

  auto processed = NV_TRY(ProcessOnPreparationRoad(ctx, *this, *user, pades, *file.Document, link, params));
  std::shared_ptr<std::istream> document(std::move(processed));

  // Upload alone also stores the document. The storage link is read back from the prepared
  // document instead of reusing `link`, so the copy is filed under the address that the document
  // itself carries.
  if (params.DigitalArchive || params.Upload) {
    auto metadata = NV_TRY(pdfProcessor()->GetMetadata(ctx, *document));
    const std::string& archived_link = metadata.DocumentOptions.DigitalArchiveOptions.Uri;
    logs::Debug(ctx, "Digital archive URL read from processed document",
                {logs::String("digital_archive_url", urls::DigestedFragmentURL(archived_link))});
    api::DocumentStore store = user->Features.DocumentStore();
    // A forced base B replaces both parts of the account's store, giving B + "/document" and B.
    if (!forceDABaseURL().empty()) store = {forceDABaseURL() + "/document", forceDABaseURL()};
    // The prepared document stays as it is, its hashes and room with it.
    NV_TRY(archiveService()->StoreDocument(ctx, store, *document, archived_link, ""));
  }

  if (params.Form) {
    // Read separately from the block above, which is skipped when neither archive nor upload is
    // asked for.
    auto metadata = NV_TRY(pdfProcessor()->GetMetadata(ctx, *document));
    NV_TRY(apiClient()->CreateFile(ctx, {FormFileRecord(metadata)}));
  }

  // The key joins the link only now, for the caller: the engine was given the link as generated
  // and the key as a separate value. An empty key leaves the fragment empty.
  auto url = NV_TRY(urls::ParseURL(link));
  auto key = NV_TRY(encoding::HexDecode(params.EncryptionHexKey, pdf::crypt::kKeyHex));
  crypto::WipeOnExit wipe_key(key);
  url.fragment = key.empty() ? std::string() : encoding::Base64Encode(key, encoding::kURLEncoding);
  // Cleared so that no earlier escaped form stays beside the fragment just set.
  url.raw_fragment.clear();
  logs::Debug(ctx, "Prepare params encryption key written to the prepared document URL fragment",
              {logs::String("prepare_encryption_key", crypto::KeyDigest(params.EncryptionHexKey)),
               logs::Int("key_bytes_length", static_cast<std::int64_t>(key.size())),
               logs::String("url", urls::DigestedFragmentOfURL(url))});

  FileReference result;
  result.URL = url.String();
  // The path "/d/abc" has its last slash at 2, so the text from 3, "abc", is the identifier.
  // Without a slash, npos + 1 wraps to 0 and the whole path is taken.
  result.ID = url.path.substr(url.path.rfind('/') + 1);
  result.Document = std::move(document);
  return result;
}

// Works in two passes, so that a refused third document stops the request before the first one is
// prepared. A failure in the second pass returns the error alone, without the documents already
// prepared.
Result<std::vector<FileReference>> Service::PrepareEach(const Context& ctx, std::vector<FileReference> files,
                                                        const pdf::processor::PrepareParams& params) const {
  std::vector<FileReference> prepared;
  // An empty list succeeds without reading the account.
  if (files.empty()) return prepared;
  for (const FileReference& file : files) {
    // A reference without content passes this loop and is refused by Prepare, once the account has
    // been read.
    if (file.HaveDocument()) NV_TRY(CheckDocumentBeforeService(ctx, *file.Document, DocumentRun{&params}));
  }
  auto user = NV_TRY(userSource()->User(ctx));
  // Carrying the account in the context makes Prepare use it, so the account is read once for the
  // whole list and the local checks are not repeated.
  const Context account_ctx = WithAccount(ctx, user);
  for (FileReference& file : files) {
    auto one = NV_TRY(Prepare(account_ctx, std::move(file), params));
    prepared.push_back(std::move(one));
  }
  return prepared;
}

}  // namespace norvanta::operations
