#pragma once
// The documents of a signature request as the Local API receives them, and the signature
// positions and Vellumark placement given in the query.
//
// The body is one of four forms, chosen by Content-Type: the PDF itself ("application/pdf"), a
// JSON list of archived documents ("application/json", {"files": [{"url", "name", "type",
// "placeholder", "signature_positions"}]}), uploads ("multipart/form-data", field "files") or
// links ("application/x-www-form-urlencoded", field "files"; a multi-document signing link
// stands for each of its documents). Readers that refuse their input answer 400 in plain text
// themselves.
#include <optional>
#include <string_view>
#include <vector>

#include "operations/records/signature_position.hpp"
#include "operations/records/signature_request_options.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/result/result.hpp"
#include "server/answerable.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

// The request's documents, each with the query's jurisdiction and legal weight, the single
// position (as JSON text) and, except for uploads, the position list. `document_key` must be
// set for uploads and links; links are opened with `password` through the Service's document
// client and archive service, never as local files. Placeholders named by the positions are
// checked in PDF bodies and uploads before any operation runs.
Answerable<std::vector<operations::RequestDocument>> getRequestDocuments(
    Request& request, Response& response, std::string_view filename, std::string_view document_key,
    std::string_view password, const operations::Service& service, std::string_view jurisdiction,
    std::string_view legal_weight, const operations::SignaturePosition& position,
    const std::vector<operations::SignaturePosition>& positions);

// The single position of the query: "page", "position-x" (else "px"), "position-y" (else "py"),
// "height", "placeholder-id" and "positioning" ("placeholder" whenever "placeholder-id" is set;
// a value outside the allowed ones falls back to "" with a warning). A malformed number fails
// (logged "unable to parse <name>").
Result<operations::SignaturePosition> parseSignaturePositionParams(const Request& request);

// The positions of the repeatable "signature-positions" query parameter, each one JSON object,
// in order (none: an empty list). The first that does not decode fails the call with
// "invalid JSON in signature position N: ...".
Result<std::vector<operations::SignaturePosition>> parseSignaturePositionsParams(const Request& request);

// Empties, with a warning naming the position's number, every positioning outside the allowed
// values.
void normalizePositioning(const Context& ctx, std::vector<operations::SignaturePosition>& positions);

// With a Vellumark QR code and no signature page (DigitalArchive and not SignaturePage) reads
// the manual QR placement into `params`; otherwise changes nothing. On error `params` stays.
Status setVellumarkOptions(const Request& request, pdf::processor::PrepareParams& params);

// "qr-llx", "qr-lly", "qr-height" (numbers) and "qr-page" (an unsigned integer, 0 accepted),
// all required; the first that is absent, empty or malformed fails the call.
Result<pdf::model::VellumarkQROptions> parseVellumarkOptions(const Request& request);

// "missing or incorrect required parameter for manual Vellumark placement: <name>".
Err manualVLMParamParseError(std::string_view name);

}  // namespace norvanta::server
