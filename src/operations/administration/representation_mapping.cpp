/*
 * Turns signature requests, envelope items and comments from the API into the representations
 * shown to the fronts, without calling any service or keeping state. For a file's status, each
 * request is paired with its item for that file, and the shared comments are then narrowed to that
 * request's signer and the item's time window. The plain field mappers leave links, file
 * identifiers and signature places unset, so a caller that shows them has to fill them in
 * afterwards.
 */
#include "operations/administration/representation_mapping.hpp"

#include <initializer_list>

namespace norvanta::operations::admin {

namespace {

// The order of the list is a priority, not a search for the earliest time: given an unset time,
// 12:00 and 10:00, the result is 12:00. The pointers are dereferenced unchecked, so each must be
// non-null.
std::optional<json::Time> FirstSetTime(std::initializer_list<const json::Time*> times) {
  for (const json::Time* t : times) {
    if (!t->IsZero()) return *t;
  }
  return std::nullopt;
}

}  // namespace

CommentRepresentation commentRepresentation(const api::Comment& comment) {
  return {comment.ID, comment.AuthorUID, comment.AuthorEmail, comment.AuthorName, comment.Content, comment.CreatedAt};
}

EnvelopeItemRepresentation envelopeItemRepresentation(const api::EnvelopeItem& item,
                                                      std::vector<CommentRepresentation> comments) {
  // FileID, FileURL and SignaturePositions are not touched here; GetSignatureRequest sets them on
  // the returned value, while mapForFileStatus leaves them as they are.
  EnvelopeItemRepresentation out;
  out.LegalWeight = item.LegalWeight;
  out.Jurisdiction = item.Jurisdiction;
  out.Status = item.Status;
  out.CreatedAt = item.CreatedAt;
  out.UpdatedAt = item.UpdatedAt;
  out.SignedAt = item.SignedAt;
  out.DeclinedAt = item.DeclinedAt;
  out.ApprovedAt = item.ApprovedAt;
  out.CancelledAt = item.CancelledAt;
  out.Comments = std::move(comments);
  return out;
}

SignatureRequestRepresentation requestRepresentation(const api::SignatureRequestResponse& request) {
  SignatureRequestRepresentation out;
  out.ID = request.ID;
  out.CreatedAt = request.CreatedAt;
  out.Cancelled = request.Cancelled;
  out.Signer.Email = request.Signer.Email;
  out.UsedIdentificationAt = request.UsedIdentificationAt;
  out.IdentificationMethod = request.IdentificationMethod;
  return out;
}

std::optional<json::Time> envelopeTerminalAt(const api::EnvelopeItem& item) {
  // Checked before any time is read, so a declined item's window stays open even if it carries a
  // cancellation or signing time. Once the status is "declined_confirmed", the update time closes
  // it.
  if (item.Status == "declined") return std::nullopt;
  if (item.Status == "declined_confirmed") return FirstSetTime({&item.UpdatedAt});
  // Cancellation outranks signing: an item signed at 10:00 and cancelled at 12:00 keeps its window
  // open until 12:00.
  return FirstSetTime({&item.CancelledAt, &item.SignedAt, &item.ApprovedAt});
}

std::vector<CommentRepresentation> commentsForEnvelope(const std::vector<CommentRepresentation>& comments,
                                                       const api::SignatureRequestResponse& request,
                                                       const api::EnvelopeItem& item) {
  const std::optional<json::Time> start = FirstSetTime({&item.CreatedAt, &request.CreatedAt});
  const std::optional<json::Time> end = envelopeTerminalAt(item);
  std::vector<CommentRepresentation> out;
  for (const CommentRepresentation& comment : comments) {
    // The author is matched by identifier and not by e-mail address, so comments by other people
    // on the same file are left out.
    if (comment.AuthorUID != request.Signer.UUID) continue;
    // Before and After are strict, which keeps comments made exactly at a limit. With a window
    // from 09:00 to 12:00, comments at 09:00 and 12:00 stay and one at 12:01 goes. A missing start
    // or end skips its test.
    if (start && comment.CreatedAt.Before(*start)) continue;
    if (end && comment.CreatedAt.After(*end)) continue;
    out.push_back(comment);
  }
  return out;
}

api::EnvelopeItem findFileEnvelope(const api::SignatureRequestResponse& request, std::string_view file_id) {
  for (const api::EnvelopeItem& item : request.EnvelopeItems) {
    if (item.FileID == file_id) return item;
  }
  // A value-initialised item stands in when the file is not in the request, so mapForFileStatus
  // still yields an entry for that request instead of dropping it or failing.
  return {};
}

std::vector<SignatureRequestRepresentation> mapForFileStatus(const std::vector<api::SignatureRequestResponse>& requests,
                                                             const std::vector<CommentRepresentation>& comments,
                                                             std::string_view file_id) {
  std::vector<SignatureRequestRepresentation> out;
  out.reserve(requests.size());
  for (const api::SignatureRequestResponse& request : requests) {
    const api::EnvelopeItem item = findFileEnvelope(request, file_id);
    SignatureRequestRepresentation representation = requestRepresentation(request);
    // The pool is filtered anew for each request and matches are copied, never moved, because
    // later requests read the same pool. One comment can therefore appear under two requests of
    // the same signer when their windows overlap.
    representation.EnvelopeItems.push_back(
        envelopeItemRepresentation(item, commentsForEnvelope(comments, request, item)));
    out.push_back(std::move(representation));
  }
  return out;
}

}  // namespace norvanta::operations::admin
