// One-shot requests: the documents archived as for a signature request, then one
// identification and signing process at the one-shot service for the first document.
#include "operations/prepare/local_checks.hpp"
#include "operations/requests/request_links.hpp"
#include "operations/service/account_context.hpp"
#include "operations/service/service.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

// The identity provider of every one-shot process.
constexpr std::string_view kOneShotIdentityProvider = "Veltor";
// The name under which the one-shot service receives the document.
constexpr std::string_view kOneShotDocumentName = "document";

api::oneshot::SignaturePosition OneShotPosition(const SignaturePosition& position) {
  api::oneshot::SignaturePosition out;
  out.PageNo = static_cast<std::uint64_t>(position.PageNo);
  out.X = position.Llx;
  out.Y = position.Lly;
  out.Height = position.Height;
  out.Rotate = position.Rotate;
  out.Positioning = position.Positioning;
  return out;
}

}  // namespace

Result<OneShotRequestResponse> Service::OneShotRequest(const Context& caller_ctx,
                                                       std::vector<RequestDocument> documents,
                                                       pdf::processor::PrepareParams prepare_params,
                                                       OneShotRequestOptions options) const {
  // Checked before anything is read or sent: each document is taken from its content alone.
  if (documents.empty()) return Fail("one-shot request: at least one document is required");
  for (const RequestDocument& document : documents) {
    if (!document.File.Document) return Fail("one-shot request: every document must be given as content");
  }
  // An environment without the one-shot service ("local") says so before any document is
  // prepared or stored for a process that cannot be made.
  if (!oneshotClient()->Available()) return Fail(api::oneshot::ErrNoOneShotService);
  // What the documents refuse is told before the account is read and anything is stored.
  for (const RequestDocument& document : documents) {
    NV_TRY(CheckDocumentBeforeService(caller_ctx, *document.File.Document,
                                      DocumentRun{&prepare_params, nullptr, /*processed_as_is=*/true}));
  }

  auto user = NV_TRY(userSource()->User(caller_ctx));
  const Context ctx = WithAccount(caller_ctx, user);
  const api::DocumentStore store = user.Features.DocumentStore();

  // The link handed out carries the plain document key, so a password protection of the
  // archive link would only keep the archive copy from being stored under it.
  prepare_params.PasswordEncryptionAlgorithm.clear();
  std::vector<pdf::model::PdfMetadata> metadata;
  metadata.reserve(documents.size());
  for (const RequestDocument& document : documents) {
    FileReference content;
    content.Document = document.File.Document;
    auto processed = NV_TRY(processForRequest(ctx, store, /*no_prepare=*/false, prepare_params, std::move(content)));
    metadata.push_back(std::move(processed));
  }

  const auto& archive = metadata.front().DocumentOptions.DigitalArchiveOptions;
  auto url = NV_TRY(urlRemoveFragment(archive.Uri));

  SignaturePosition position;
  if (!documents.front().SignaturePosition.empty()) {
    auto decoded = NV_TRY(json::DecodeRecord<SignaturePosition>(documents.front().SignaturePosition));
    position = std::move(decoded);
  }

  logs::Debug(ctx, "OneShotRequest Attempt to call new ident API to create a new process");
  api::oneshot::CreateProcessRequest request;
  request.Reference = options.Reference;
  request.IDProvider = std::string(kOneShotIdentityProvider);
  request.RequireAMLCompliance = options.RequireAMLCompliance;
  request.RedirectSuccessURL = options.SuccessRedirectURL;
  request.RedirectFailureURL = options.FailureRedirectURL;
  request.WebhookURL = options.WebhookURL;
  request.Citizenship = options.Signer.Citizenship;
  request.DateOfBirth = options.Signer.Birthday;
  request.FirstName = options.Signer.FirstName;
  request.LastName = options.Signer.LastName;
  request.PhoneNumber = options.Signer.MobilePhone;
  request.SignatureDocument = {
      api::oneshot::SignatureDocument{std::string(kOneShotDocumentName), std::move(url), OneShotPosition(position)}};
  request.Jurisdiction = options.Jurisdiction;
  request.LegalWeight = options.LegalWeight;
  request.AcceptLanguage = options.Language;
  request.Gender = options.Signer.Gender;
  request.Email = options.Signer.Email;
  auto process = NV_TRY(oneshotClient()->CreateProcess(ctx, request));

  return OneShotRequestResponse{process.StartURL + "#" + archive.EncryptionKey};
}

}  // namespace norvanta::operations
