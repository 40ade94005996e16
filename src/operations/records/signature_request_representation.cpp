/*
 * Writes a signature request as nested JSON: the request holds its signer and envelope items, and
 * an item holds its comments and signature positions. Each level has its own table, and the lists
 * of records defined for this representation name ArrayCodec with their element type. The tables
 * serve writing only; the choice of kOmitEmpty per entry decides which keys a reader can count on.
 */
#include "operations/records/signature_request_representation.hpp"

#include "operations/records/array_codec.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations {

namespace {

using json::Field;
using json::kOmitEmpty;

// No entry is optional, so a comment shows all six keys even when its author fields are empty.
constexpr auto kCommentRepresentation = json::Describe(
    "CommentRepresentation", Field(&CommentRepresentation::ID, "id"),
    Field(&CommentRepresentation::AuthorUID, "author_uid"), Field(&CommentRepresentation::AuthorEmail, "author_email"),
    Field(&CommentRepresentation::AuthorName, "author_name"), Field(&CommentRepresentation::Content, "content"),
    Field(&CommentRepresentation::CreatedAt, "created_at"));

using Item = EnvelopeItemRepresentation;
// An item that was neither signed nor declined has no signed_at or declined_at key, so a reader
// must test for the key. The two lists differ when empty: comments stays, signature_positions
// disappears.
constexpr auto kEnvelopeItemRepresentation = json::Describe(
    "EnvelopeItemRepresentation", Field(&Item::LegalWeight, "legal_weight"), Field(&Item::Jurisdiction, "jurisdiction"),
    Field(&Item::Status, "status"), Field(&Item::CreatedAt, "created_at", kOmitEmpty),
    Field(&Item::UpdatedAt, "updated_at", kOmitEmpty), Field(&Item::SignedAt, "signed_at", kOmitEmpty),
    Field(&Item::DeclinedAt, "declined_at", kOmitEmpty), Field(&Item::ApprovedAt, "approved_at", kOmitEmpty),
    Field(&Item::CancelledAt, "cancelled_at", kOmitEmpty), Field(&Item::FileURL, "file_url", kOmitEmpty),
    Field(&Item::FileID, "file_id", kOmitEmpty), Field<ArrayCodec<CommentRepresentation>>(&Item::Comments, "comments"),
    Field(&Item::SignaturePositions, "signature_positions", kOmitEmpty));

// The signer stays an object with a single key, so a request shows it as {"email": ...} under
// signer, not as a bare string.
constexpr auto kSignerRepresentation =
    json::Describe("SignerRepresentation", Field(&SignerRepresentation::Email, "email"));

using Request = SignatureRequestRepresentation;
// Unlike the item's times, created_at is not optional here, and cancelled is written when false
// too.
constexpr auto kSignatureRequestRepresentation = json::Describe(
    "SignatureRequestRepresentation", Field(&Request::URL, "url", kOmitEmpty), Field(&Request::ID, "id", kOmitEmpty),
    Field(&Request::CreatedAt, "created_at"), Field(&Request::Cancelled, "cancelled"),
    Field<ArrayCodec<EnvelopeItemRepresentation>>(&Request::EnvelopeItems, "envelope_items"),
    Field(&Request::Signer, "signer"), Field(&Request::UsedIdentificationAt, "used_identification_at", kOmitEmpty),
    Field(&Request::IdentificationMethod, "identification_method", kOmitEmpty));

}  // namespace

json::Json ToJson(const CommentRepresentation& v) { return json::Write(v, kCommentRepresentation); }
json::Json ToJson(const EnvelopeItemRepresentation& v) { return json::Write(v, kEnvelopeItemRepresentation); }
json::Json ToJson(const SignerRepresentation& v) { return json::Write(v, kSignerRepresentation); }
// The outermost record: items, comments and signer all come out inside this one object.
json::Json ToJson(const SignatureRequestRepresentation& v) { return json::Write(v, kSignatureRequestRepresentation); }

}  // namespace norvanta::operations
