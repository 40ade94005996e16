// The signature requests of one document: their listing, and the document's status across them.
#include <set>

#include "operations/administration/admin_error.hpp"
#include "operations/administration/representation_mapping.hpp"
#include "operations/service/service.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/model/string_types.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

// The comments of every signing process of the requests, each process asked once in the order
// of first appearance; a process whose comments the caller may not see (404) is skipped.
Result<std::vector<api::Comment>> CommentsOfSigningProcesses(
    const Context& ctx, const api::Client& client, const std::vector<api::SignatureRequestResponse>& requests) {
  std::vector<api::Comment> out;
  std::set<std::string, std::less<>> asked;
  for (const api::SignatureRequestResponse& request : requests) {
    // The identifier is recorded before the call, so a process skipped after a 404 is not asked
    // again either. Three requests in processes A, B and A lead to two calls.
    if (!asked.insert(request.SigningProcessID).second) continue;
    auto comments = client.GetComments(ctx, request.SigningProcessID);
    if (!comments) {
      // Only a 404 is tolerated. Another failure ends the whole collection, and the comments
      // gathered so far are discarded with it.
      if (errors::IsStatusCode(comments.error(), 404)) {
        logs::Warn(ctx, "no access to comments for signing process, skipping",
                   {{"signing_process_id", request.SigningProcessID}});
        continue;
      }
      return Fail(errors::HandleAPIError(ctx, comments.error()));
    }
    out.insert(out.end(), std::make_move_iterator(comments->begin()), std::make_move_iterator(comments->end()));
  }
  return out;
}

// This filter has to run on the API comments, because commentRepresentation does not carry the
// file identifier over and the result can no longer be told apart by file.
std::vector<CommentRepresentation> CommentsOnFile(const std::vector<api::Comment>& comments, std::string_view file_id) {
  std::vector<CommentRepresentation> out;
  for (const api::Comment& c : comments) {
    if (c.FileID != file_id) continue;
    out.push_back(admin::commentRepresentation(c));
  }
  return out;
}

}  // namespace

// Returns the requests together with the identifier that listed them. CancelRequest sends that
// same identifier back to the service, so the two must stay in step.
Result<ListedRequests> Service::ListRequests(const Context& ctx, FileReference file) const {
  ListedRequests out;
  Result<std::vector<api::SignatureRequestResponse>> listed;
  if (file.HaveDocument()) {
    auto metadata = pdfProcessor()->GetMetadata(ctx, *file.Document);
    if (!metadata) {
      return Fail(admin::InputError(ctx, "Unable to read input file: " + metadata.error().Text(), metadata.error()));
    }
    const std::string hash = pdf::model::GetHash(metadata->Hashes, pdf::model::kHashAlgorithmKeccak256,
                                                 pdf::model::kHashSourceWholeDocument);
    // A document without a FileUID is listed by its hash straight away. In that case FileID equals
    // `hash`, and the condition below does not repeat the same call.
    out.FileID = metadata->FileUID.empty() ? hash : metadata->FileUID;
    listed = apiClient()->ListSignatureRequests(ctx, out.FileID);
    // A document registered before it got its archive identifier is known by its hash.
    if (!listed && out.FileID != hash && !hash.empty() && errors::IsStatusCode(listed.error(), 404)) {
      // FileID is changed before the second call so that the result names the identifier actually
      // used. If this call fails too, its error replaces the first one and is the one reported
      // below.
      out.FileID = hash;
      listed = apiClient()->ListSignatureRequests(ctx, out.FileID);
    }
  } else {
    out.FileID = file.GetID();
    // Without a document there is no hash to fall back on, so an empty identifier ends here,
    // before the service is called.
    if (out.FileID.empty()) return Fail(admin::InputError(ctx, "Missing file content"));
    listed = apiClient()->ListSignatureRequests(ctx, out.FileID);
  }
  if (!listed) return Fail(admin::APIErrorFileNotFoundOn404(ctx, listed.error(), admin::kGivenFileNotFound));
  out.Requests = std::move(*listed);
  return out;
}

// Works from the document's metadata and lists by its FileUID alone, without the second attempt by
// hash that ListRequests makes.
Result<FileStatusResponse> Service::FileStatus(const Context& ctx, FileReference file) const {
  // A reference by identifier or link is not enough here, since both the file identifier and the
  // archive link in the response are read from the document's metadata.
  if (!file.HaveDocument()) return Fail(admin::InputError(ctx, "Missing file content"));
  auto metadata = pdfProcessor()->GetMetadata(ctx, *file.Document);
  if (!metadata) return Fail(admin::InputError(ctx, "Unable to read ", metadata.error()));
  const std::string& file_id = metadata->FileUID;

  auto requests = apiClient()->ListSignatureRequests(ctx, file_id);
  if (!requests) return Fail(admin::APIErrorFileNotFoundOn404(ctx, requests.error(), admin::kGivenFileNotFound));
  // Comments are fetched once for the whole list, so two requests in the same signing process
  // share one call.
  auto comments = NV_TRY(CommentsOfSigningProcesses(ctx, *apiClient(), *requests));

  FileStatusResponse out;
  out.FileID = file_id;
  out.FileURL = metadata->DocumentOptions.DigitalArchiveOptions.Uri;
  // Narrowing happens in two steps: first to this file, then inside mapForFileStatus to each
  // request's signer and time window.
  out.SignatureRequests = admin::mapForFileStatus(*requests, CommentsOnFile(comments, file_id), file_id);
  return out;
}

}  // namespace norvanta::operations
