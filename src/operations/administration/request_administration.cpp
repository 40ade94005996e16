// The owner's changes to the signature requests of a document: cancel all or one signer's,
// confirm a signer's decline, change a signer, and drop the owner's own access.
#include <fmt/format.h>

#include "claims/claim/text_case.hpp"
#include "operations/administration/admin_error.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"

namespace norvanta::operations {

namespace {

constexpr std::string_view kMissingFileContent = "Missing file content";

// A signer's request of the document and the file identifier its listing used.
struct SignersRequest {
  std::string FileID;
  api::SignatureRequestResponse Request;
};

// The first listed request whose signer has the e-mail address, compared without regard to
// letter case.
Result<SignersRequest> findSignatureRequest(const Context& ctx, const Service& service, FileReference file,
                                            std::string_view email) {
  if (email.empty()) return Fail(admin::NewError(ctx, errors::codes::kMissingParameter, "Email field is required"));
  auto listed = NV_TRY(service.ListRequests(ctx, std::move(file)));
  for (api::SignatureRequestResponse& request : listed.Requests) {
    if (claims::claim::EqualFold(request.Signer.Email, email)) {
      return SignersRequest{std::move(listed.FileID), std::move(request)};
    }
  }
  return Fail(
      admin::NewError(ctx, errors::codes::kSignerNotFound, fmt::format("There is no signer with email {}", email)));
}

// The file identifier of a document given by content (its metadata's) or by identifier or
// link; an empty one is refused, since the service's calls would address another resource.
Result<std::string> FileIDToChange(const Context& ctx, const Service& service, FileReference& file,
                                   std::string_view unreadable_message) {
  std::string file_id;
  if (file.HaveDocument()) {
    auto metadata = service.pdfProcessor()->GetMetadata(ctx, *file.Document);
    if (!metadata) return Fail(admin::InputError(ctx, std::string(unreadable_message), metadata.error()));
    file_id = metadata->FileUID;
  } else {
    file_id = file.GetID();
  }
  NV_TRY(admin::RequireIdentifier(ctx, file_id, kMissingFileContent));
  return file_id;
}

// The found request's identifier, which the changing calls name; an empty one is refused.
Status RequireRequestID(const Context& ctx, const SignersRequest& found, std::string_view email) {
  return admin::RequireIdentifier(ctx, found.Request.ID,
                                  fmt::format("The signature request of signer {} names no request identifier", email));
}

}  // namespace

Status Service::CancelAllRequests(const Context& ctx, FileReference file, std::string_view note) const {
  auto file_id = NV_TRY(FileIDToChange(ctx, *this, file, "Unable to read input file"));
  auto deleted = apiClient()->DeleteAllSignatureRequests(ctx, file_id, note);
  if (!deleted) return Fail(admin::APIErrorFileNotFoundOn404(ctx, deleted.error(), "Unable to find given file"));
  return {};
}

Status Service::CancelRequest(const Context& ctx, FileReference file, std::string_view email,
                              std::string_view note) const {
  auto found = NV_TRY(findSignatureRequest(ctx, *this, std::move(file), email));
  NV_TRY(admin::RequireIdentifier(ctx, found.FileID, kMissingFileContent));
  NV_TRY(admin::RequireIdentifier(ctx, found.Request.Signer.UUID,
                                  fmt::format("The signature request of signer {} names no signer identifier", email)));
  auto deleted = apiClient()->DeleteSignatureRequests(ctx, found.FileID, found.Request.Signer.UUID, note);
  if (!deleted) return Fail(errors::HandleAPIError(ctx, deleted.error()));
  return {};
}

Status Service::ConfirmDecline(const Context& ctx, FileReference file, std::string_view email) const {
  auto found = NV_TRY(findSignatureRequest(ctx, *this, std::move(file), email));
  std::vector<std::string> declined;
  for (const api::EnvelopeItem& item : found.Request.EnvelopeItems) {
    if (item.Status == "declined") declined.push_back(item.FileID);
  }
  if (declined.empty()) {
    return Fail(admin::NewError(ctx, errors::codes::kForbidden,
                                fmt::format("The signature request for signer {} is not declined", email)));
  }
  NV_TRY(RequireRequestID(ctx, found, email));
  auto confirmed = apiClient()->ConfirmDeclineSignatureRequest(ctx, found.Request.ID, declined);
  if (!confirmed) return Fail(errors::HandleAPIError(ctx, confirmed.error()));
  return {};
}

Status Service::Delete(const Context& ctx, FileReference file) const {
  auto file_id = NV_TRY(FileIDToChange(ctx, *this, file, "Unable to read metadata"));
  auto deleted = apiClient()->DeleteFileAccess(ctx, file_id);
  if (!deleted) return Fail(errors::HandleAPIError(ctx, deleted.error()));
  return {};
}

Status Service::EditRequest(const Context& ctx, FileReference file, std::string_view email,
                            const api::IdentityData& identity) const {
  auto found = NV_TRY(findSignatureRequest(ctx, *this, std::move(file), email));
  NV_TRY(RequireRequestID(ctx, found, email));
  auto edited = apiClient()->EditSignatureRequest(ctx, found.Request.ID, identity);
  if (!edited) return Fail(errors::HandleAPIError(ctx, edited.error()));
  return {};
}

}  // namespace norvanta::operations
