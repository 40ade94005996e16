// One signature request, named by its link, as the fronts show it: its documents with their
// links, status, times, comments and signature places.
#include <map>

#include "archive/client/nvta_client.hpp"
#include "operations/administration/admin_error.hpp"
#include "operations/administration/representation_mapping.hpp"
#include "operations/service/service.hpp"

namespace norvanta::operations {

namespace {

Err SignatureRequestNotFound(const Context& ctx) {
  return admin::NewError(ctx, errors::codes::kSignatureRequestNotFound, "Signature request not found");
}

// The request a link without a request identifier stands for: the one request listed for its
// first document. None, several, or one without an identifier choose nothing.
Result<api::SignatureRequestResponse> RequestOfFirstFile(const Context& ctx, const api::Client& client,
                                                         const archive::client::FileURI& first) {
  // An empty identifier would list under another path of the service.
  if (first.ID.empty()) return Fail(SignatureRequestNotFound(ctx));
  // Only the first file is looked up, even when the link names several.
  auto listed = client.ListSignatureRequests(ctx, first.ID);
  if (!listed) return Fail(admin::APIErrorFileNotFoundOn404(ctx, listed.error(), admin::kGivenFileNotFound));
  // Listing by file returns the requests of that document, so one sent to two signers gives a size
  // of 2 and is refused rather than guessed. The identifier must be present because the caller
  // fetches comments with it.
  if (listed->size() != 1 || listed->front().ID.empty()) return Fail(SignatureRequestNotFound(ctx));
  return std::move(listed->front());
}

}  // namespace

Result<SignatureRequestRepresentation> Service::GetSignatureRequest(const Context& ctx, std::string_view link,
                                                                    std::string_view password) const {
  auto resolved = nvtaV2Client()->ResolveSignatureRequestURL(ctx, link, password);
  // Covers both a failed resolution and a link that resolves to no files; the later use of
  // Files.front() relies on the second test. error() is read only when resolution failed, and an
  // empty cause is passed otherwise.
  if (!resolved || resolved->Files.empty()) {
    return Fail(admin::NewError(ctx, errors::codes::kInvalidRequestURL, "Unable to parse file_url",
                                resolved ? Err{} : resolved.error()));
  }

  api::SignatureRequestResponse request;
  // An identifier in the link is decisive: if fetching by it fails, the error is returned and the
  // first-file lookup is not tried.
  if (!resolved->SignatureRequestID.empty()) {
    auto fetched = apiClient()->GetSignatureRequest(ctx, resolved->SignatureRequestID);
    if (!fetched) return Fail(admin::APIErrorFileNotFoundOn404(ctx, fetched.error(), admin::kGivenFileNotFound));
    request = std::move(*fetched);
  } else {
    auto chosen = NV_TRY(RequestOfFirstFile(ctx, *apiClient(), resolved->Files.front()));
    request = std::move(chosen);
  }

  auto comments = apiClient()->GetSRComments(ctx, request.ID);
  if (!comments) return Fail(errors::HandleAPIError(ctx, comments.error()));
  // Grouped by file up front so that each item finds its comments with one lookup; within a file
  // they keep the order in which the service returned them.
  std::map<std::string, std::vector<CommentRepresentation>, std::less<>> comments_by_file;
  for (const api::Comment& c : *comments) {
    comments_by_file[c.FileID].push_back(admin::commentRepresentation(c));
  }

  std::map<std::string, archive::client::FileURI, std::less<>> files_by_id;
  for (const archive::client::FileURI& file : resolved->Files) {
    // One file that cannot be opened fails the whole call, so no partial representation is
    // returned.
    auto opened = nvtaV2Client()->DecryptPasswordProtectedEncryptionKey(ctx, file, password);
    if (!opened) {
      return Fail(
          admin::NewError(ctx, errors::codes::kDecryptionFailed, "Unable to decrypt file_urls", opened.error()));
    }
    // Keyed by the identifier of the opened file, the value later compared with each item's
    // FileID. If two files share an identifier, the later one replaces the earlier.
    files_by_id.insert_or_assign(opened->ID, std::move(*opened));
  }

  // The mapper leaves the link and the items out, so they are added here. The link is returned as
  // the caller gave it.
  SignatureRequestRepresentation out = admin::requestRepresentation(request);
  out.URL = std::string(link);
  for (const api::EnvelopeItem& item : request.EnvelopeItems) {
    auto group = comments_by_file.find(item.FileID);
    // The group is copied rather than moved, so two items with the same file identifier both get
    // its comments. No author or time window is applied, unlike in mapForFileStatus: every comment
    // on the file is shown.
    EnvelopeItemRepresentation shown = admin::envelopeItemRepresentation(
        item, group == comments_by_file.end() ? std::vector<CommentRepresentation>{} : group->second);
    shown.FileID = item.FileID;
    // An item whose file is not among those of the link is still shown, with FileURL left at its
    // default.
    if (auto file = files_by_id.find(item.FileID); file != files_by_id.end()) shown.FileURL = file->second.URL.String();
    shown.SignaturePositions.assign(item.SignaturePositions.begin(), item.SignaturePositions.end());
    out.EnvelopeItems.push_back(std::move(shown));
  }
  return out;
}

}  // namespace norvanta::operations
