#pragma once
// How signature requests are shown to the fronts; for the file status of one document, per
// request the envelope item of that document with the comments its signer wrote while the item
// was open.
#include <optional>
#include <string_view>
#include <vector>

#include "operations/records/signature_request_representation.hpp"
#include "platform/api/signature_request_records.hpp"
#include "platform/json/time.hpp"

namespace norvanta::operations::admin {

// The comment without its signing process and file identifiers.
CommentRepresentation commentRepresentation(const api::Comment& comment);

// The request's own fields as the fronts show them (no link, no envelope items).
SignatureRequestRepresentation requestRepresentation(const api::SignatureRequestResponse& request);

// The item's legal weight, jurisdiction, status and times, with the given comments (no link,
// file id or signature places).
EnvelopeItemRepresentation envelopeItemRepresentation(const api::EnvelopeItem& item,
                                                      std::vector<CommentRepresentation> comments);

// One representation per request, in order, each with exactly one envelope item: the
// document's own (findFileEnvelope) with its comments (commentsForEnvelope). The same pool of
// comments serves every request.
std::vector<SignatureRequestRepresentation> mapForFileStatus(const std::vector<api::SignatureRequestResponse>& requests,
                                                             const std::vector<CommentRepresentation>& comments,
                                                             std::string_view file_id);

// The comments, in order, of the request's signer (author uid equal to the signer's) made
// inside the item's window, both ends included: from the item's creation (else the request's;
// no start when both are unset) to envelopeTerminalAt (no end when it gives none).
std::vector<CommentRepresentation> commentsForEnvelope(const std::vector<CommentRepresentation>& comments,
                                                       const api::SignatureRequestResponse& request,
                                                       const api::EnvelopeItem& item);

// The first item whose file id equals `file_id`; an empty item when there is none.
api::EnvelopeItem findFileEnvelope(const api::SignatureRequestResponse& request, std::string_view file_id);

// The end of the item's comment window: none for "declined"; the update time for
// "declined_confirmed" (none when unset); otherwise the first set of cancellation, signing and
// approval times, none when all three are unset.
std::optional<norvanta::json::Time> envelopeTerminalAt(const api::EnvelopeItem& item);

}  // namespace norvanta::operations::admin
