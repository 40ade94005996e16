/*
 * Turns the small operation results into JSON. Each record has one constant table that pairs its
 * members with their keys, and its ToJson hands the value and that table to json::Write, so a key
 * or an omission rule changes in the table alone. The conversion runs one way: nothing here reads
 * these records back.
 */
#include "operations/records/operation_results.hpp"

#include "operations/records/array_codec.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations {

namespace {

using json::Field;
using json::kOmitEmpty;

constexpr auto kRequestResponse =
    json::Describe("RequestResponse", Field(&RequestResponse::RequestURL, "request_url", kOmitEmpty),
                   Field(&RequestResponse::Password, "password", kOmitEmpty));

constexpr auto kOneShotRequestResponse =
    json::Describe("OneShotRequestResponse", Field(&OneShotRequestResponse::RequestURL, "request_url", kOmitEmpty));

// An identity without method or reason yields just id and status, which are written even when
// empty.
constexpr auto kIdentityStatus =
    json::Describe("IdentityStatus", Field(&IdentityStatus::ID, "id"), Field(&IdentityStatus::Status, "status"),
                   Field(&IdentityStatus::IdentificationMethod, "identification_method", kOmitEmpty),
                   Field(&IdentityStatus::Reason, "reason", kOmitEmpty));

// No entry carries kOmitEmpty, so a file without requests still shows its signature_requests key.
constexpr auto kFileStatusResponse = json::Describe(
    "FileStatusResponse", Field(&FileStatusResponse::FileID, "file_id"),
    Field(&FileStatusResponse::FileURL, "file_url"),
    Field<ArrayCodec<SignatureRequestRepresentation>>(&FileStatusResponse::SignatureRequests, "signature_requests"));

}  // namespace

json::Json ToJson(const RequestResponse& v) { return json::Write(v, kRequestResponse); }
json::Json ToJson(const OneShotRequestResponse& v) { return json::Write(v, kOneShotRequestResponse); }
json::Json ToJson(const IdentityStatus& v) { return json::Write(v, kIdentityStatus); }
json::Json ToJson(const FileStatusResponse& v) { return json::Write(v, kFileStatusResponse); }

}  // namespace norvanta::operations
