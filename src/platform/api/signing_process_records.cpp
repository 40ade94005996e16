/*
 * Translates the signing process records and the signing readiness records to and from JSON. Each
 * struct has one constant table that pairs its members with their JSON names and marks those left
 * out when empty. The FromJson and ToJson overloads pass that same table to json::Read and
 * json::Write, so both directions share one set of names. The tables are private to this unit, and
 * other code reaches them by calling the overload for the record's type. A new member therefore
 * needs one new entry in its table to be both read and written.
 */
#include "platform/api/signing_process_records.hpp"

#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

// The counters and is_individual carry no kOmitEmpty, so zero and false are still written. A
// process with Total 3, Signed 0 and no tags gives "total" 3 and "signed" 0 but no "tag_ids".
constexpr auto kSigningProcess =
    json::Describe("SigningProcess", Field(&SigningProcess::ID, "process_id"), Field(&SigningProcess::Name, "name"),
                   Field(&SigningProcess::OwnerUID, "owner_uid"), Field(&SigningProcess::CreatedAt, "created_at"),
                   Field(&SigningProcess::Status, "status"), Field(&SigningProcess::TagIDs, "tag_ids", kOmitEmpty),
                   Field(&SigningProcess::IsIndividual, "is_individual"), Field(&SigningProcess::Total, "total"),
                   Field(&SigningProcess::Signed, "signed"), Field(&SigningProcess::Cancelled, "cancelled"),
                   Field(&SigningProcess::SignatureRequests, "signature_requests", kOmitEmpty),
                   Field(&SigningProcess::SuccessRedirectURL, "success_redirect_url", kOmitEmpty),
                   Field(&SigningProcess::FailureRedirectURL, "failure_redirect_url", kOmitEmpty));

// No member is optional here, so a page without processes is still written with its content and
// all three numbers. The entries of "content" are SigningProcess records, which have their own
// table above.
constexpr auto kSigningProcessList = json::Describe(
    "SigningProcessList", Field(&SigningProcessList::Content, "content"),
    Field(&SigningProcessList::TotalPages, "total_pages"), Field(&SigningProcessList::TotalElements, "total_elements"),
    Field(&SigningProcessList::Page, "page"));

// Only the name is written unconditionally. A false is_individual or send_email is left out, so
// the receiver sees no difference between false and not set. CreateSigningProcess sends the team
// space in its query as well as through this table.
constexpr auto kCreateSigningProcessRequest =
    json::Describe("CreateSigningProcessRequest", Field(&CreateSigningProcessRequest::Name, "name"),
                   Field(&CreateSigningProcessRequest::IsIndividual, "is_individual", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::SendEmail, "send_email", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::Signers, "signers", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::SignatureCardTemplate, "signature_card_template", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::Reason, "reason", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::EncryptionParams, "encryption_params", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::SuccessRedirectURL, "success_redirect_url", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::FailureRedirectURL, "failure_redirect_url", kOmitEmpty),
                   Field(&CreateSigningProcessRequest::TeamSpaceID, "team_space_id", kOmitEmpty));

// With an empty note the record is written as an object without members.
constexpr auto kCancelSigningProcessRequest =
    json::Describe("CancelSigningProcessRequest", Field(&CancelSigningProcessRequest::Note, "note", kOmitEmpty));

// The number is written even when it is empty, because nothing here checks or omits it.
constexpr auto kCheckQESRequest =
    json::Describe("CheckQESRequest", Field(&CheckQESRequest::PhoneNumber, "phone_number"));

// Two names are in camel case, unlike the snake case of the tables above. They must stay exactly
// so, or the values would no longer be matched.
constexpr auto kStatusForSigningResponse =
    json::Describe("StatusForSigningResponse", Field(&StatusForSigningResponse::Jurisdiction, "jurisdiction"),
                   Field(&StatusForSigningResponse::SignatureLevel, "signatureLevel"),
                   Field(&StatusForSigningResponse::Status, "status"),
                   Field(&StatusForSigningResponse::ExpirationDate, "expirationDate", kOmitEmpty));

// The JSON name is capitalised just like the member. CheckQES decodes its successful answer into
// this record, so changing the name would lose the list.
constexpr auto kStatusForSigningResponses =
    json::Describe("StatusForSigningResponses",
                   Field(&StatusForSigningResponses::StatusForSigningResponse, "StatusForSigningResponse"));

}  // namespace

// The value goes into `out` and the returned Status tells only whether reading worked, so callers
// must check it before they use `out`.
Status FromJson(const Json& v, SigningProcess& out) { return json::Read(v, out, kSigningProcess); }
Status FromJson(const Json& v, SigningProcessList& out) { return json::Read(v, out, kSigningProcessList); }
Status FromJson(const Json& v, CreateSigningProcessRequest& out) {
  return json::Read(v, out, kCreateSigningProcessRequest);
}
Status FromJson(const Json& v, CancelSigningProcessRequest& out) {
  return json::Read(v, out, kCancelSigningProcessRequest);
}
Status FromJson(const Json& v, CheckQESRequest& out) { return json::Read(v, out, kCheckQESRequest); }
Status FromJson(const Json& v, StatusForSigningResponse& out) { return json::Read(v, out, kStatusForSigningResponse); }
Status FromJson(const Json& v, StatusForSigningResponses& out) {
  return json::Read(v, out, kStatusForSigningResponses);
}

// Writing has no failure result, unlike reading, so the returned JSON can be passed straight on as
// a request body.
Json ToJson(const SigningProcess& v) { return json::Write(v, kSigningProcess); }
Json ToJson(const SigningProcessList& v) { return json::Write(v, kSigningProcessList); }
Json ToJson(const CreateSigningProcessRequest& v) { return json::Write(v, kCreateSigningProcessRequest); }
Json ToJson(const CancelSigningProcessRequest& v) { return json::Write(v, kCancelSigningProcessRequest); }
Json ToJson(const CheckQESRequest& v) { return json::Write(v, kCheckQESRequest); }
Json ToJson(const StatusForSigningResponse& v) { return json::Write(v, kStatusForSigningResponse); }
Json ToJson(const StatusForSigningResponses& v) { return json::Write(v, kStatusForSigningResponses); }

}  // namespace norvanta::api
