/*
 * Maps the one-shot records to and from JSON, and renders a creation request as plain text for
 * failure messages. Each table pairs a record's members with their JSON keys, and the ToJson and
 * FromJson overloads pass the matching table to json::Write or json::Read. The request types are
 * only written here and the answer types only read. DefaultText doesn't use the tables, so a new
 * request member has to be added to its format string as well.
 */
#include <cmath>

#include <fmt/format.h>

#include "platform/api/oneshot/records.hpp"
#include "platform/json/record.hpp"

namespace norvanta::api::oneshot {

namespace {

// Spells the special values itself, since fmt would write "nan" and "inf". Negative infinity fails
// the v > 0 test and gives "-Inf"; a finite 0.5 gives "0.5".
std::string FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

using json::Field;

// X and Y travel as "llx" and "lly". The key is a separate string, so renaming a member leaves the
// JSON as it is, while changing a key changes what the service receives.
constexpr auto kSignaturePosition = json::Describe(
    "SignaturePosition", Field(&SignaturePosition::PageNo, "pageNo"), Field(&SignaturePosition::X, "llx"),
    Field(&SignaturePosition::Y, "lly"), Field(&SignaturePosition::Height, "height"),
    Field(&SignaturePosition::Rotate, "rotate"), Field(&SignaturePosition::Positioning, "positioning"));

// The position has no kOmitEmpty, so its key is written even when no position is set.
constexpr auto kSignatureDocument =
    json::Describe("SignatureDocument", Field(&SignatureDocument::Name, "filename"),
                   Field(&SignatureDocument::URL, "url"), Field(&SignatureDocument::Position, "position"));

// Every member is always written; an absent list of documents as null.
constexpr auto kCreateProcessRequest = json::Describe(
    "CreateProcessRequest", Field(&CreateProcessRequest::Reference, "reference"),
    Field(&CreateProcessRequest::IDProvider, "id_provider"),
    Field(&CreateProcessRequest::RequireAMLCompliance, "require_aml_compliance"),
    Field(&CreateProcessRequest::RedirectSuccessURL, "redirect_success_url"),
    Field(&CreateProcessRequest::RedirectFailureURL, "redirect_failure_url"),
    Field(&CreateProcessRequest::WebhookURL, "webhook_url"), Field(&CreateProcessRequest::Citizenship, "citizenship"),
    Field(&CreateProcessRequest::DateOfBirth, "date_of_birth"), Field(&CreateProcessRequest::FirstName, "first_name"),
    Field(&CreateProcessRequest::LastName, "last_name"), Field(&CreateProcessRequest::PhoneNumber, "phone_number"),
    Field(&CreateProcessRequest::SignatureDocument, "documents"),
    Field(&CreateProcessRequest::Jurisdiction, "jurisdiction"),
    Field(&CreateProcessRequest::LegalWeight, "legal_weight"),
    Field(&CreateProcessRequest::AcceptLanguage, "accept_language"), Field(&CreateProcessRequest::Gender, "gender"),
    Field(&CreateProcessRequest::Email, "email"));

// "processID" is the one key here not in snake case; it has to stay exactly as the service spells
// it.
constexpr auto kCreateProcessResponse =
    json::Describe("CreateProcessResponse", Field(&CreateProcessResponse::ProcessID, "processID"),
                   Field(&CreateProcessResponse::ProcessURL, "process_url"),
                   Field(&CreateProcessResponse::NewSessionURL, "new_session_url"),
                   Field(&CreateProcessResponse::StartURL, "start_url"));

constexpr auto kSignedDocument =
    json::Describe("SignedDocument", Field(&SignedDocument::Filename, "filename"), Field(&SignedDocument::URL, "url"));

// "documents" is also a key of the request, but there it lists documents to sign and here signed
// ones, with a different element type.
constexpr auto kProcessOutput = json::Describe("ProcessOutput", Field(&ProcessOutput::SignedDocument, "documents"),
                                               Field(&ProcessOutput::EvidencesURL, "evidences_url"));

constexpr auto kProcess = json::Describe("Process", Field(&Process::Output, "output"));

// The layers follow the answer's nesting: the evidence path, for example, is found under
// "process", then "output", then "evidences_url".
constexpr auto kOneShotProcess = json::Describe("OneShotProcess", Field(&OneShotProcess::Process, "process"));

// Value is held as raw JSON, so a rejected number, text or object can be kept without knowing its
// type. The bare Field is json::Field, while &ValidationError::Field is the record's own member.
constexpr auto kValidationError =
    json::Describe("ValidationError", Field(&ValidationError::Field, "field"), Field(&ValidationError::Value, "value"),
                   Field(&ValidationError::Reason, "reason"));

constexpr auto kErrorResponse =
    json::Describe("ErrorResponse", Field(&ErrorResponse::Type, "type"), Field(&ErrorResponse::Title, "title"),
                   Field(&ErrorResponse::Detail, "detail"),
                   Field(&ErrorResponse::ValidationErrors, "validation_errors", json::kOmitEmpty));

}  // namespace

// A nested record needs its own overload next to its parent's: a request holds documents, and a
// document may hold a position.
Json ToJson(const SignaturePosition& v) { return json::Write(v, kSignaturePosition); }
Json ToJson(const SignatureDocument& v) { return json::Write(v, kSignatureDocument); }
Json ToJson(const CreateProcessRequest& v) { return json::Write(v, kCreateProcessRequest); }

Status FromJson(const Json& v, CreateProcessResponse& out) { return json::Read(v, out, kCreateProcessResponse); }
Status FromJson(const Json& v, SignedDocument& out) { return json::Read(v, out, kSignedDocument); }
Status FromJson(const Json& v, ProcessOutput& out) { return json::Read(v, out, kProcessOutput); }
Status FromJson(const Json& v, Process& out) { return json::Read(v, out, kProcess); }
Status FromJson(const Json& v, OneShotProcess& out) { return json::Read(v, out, kOneShotProcess); }
Status FromJson(const Json& v, ValidationError& out) { return json::Read(v, out, kValidationError); }
Status FromJson(const Json& v, ErrorResponse& out) { return json::Read(v, out, kErrorResponse); }

// Writes the values in member order without names, so a reader must know the order. A document
// "a.pdf" at "u" without a position gives "{a.pdf u <nil>}".
std::string DefaultText(const CreateProcessRequest& v) {
  std::string docs;
  for (const auto& d : v.SignatureDocument) {
    // Each document adds at least its braces, so docs is empty only before the first one and no
    // space leads the list.
    if (!docs.empty()) docs.push_back(' ');
    std::string position = "<nil>";
    if (d.Position) {
      const auto& p = *d.Position;
      // In the format string a doubled brace prints one brace and the inner pair is the
      // placeholder. Page 1 at 10.5, 20.5 with height 30.5, rotation 0 and positioning "p" gives
      // "&{1 10.5 20.5 30.5 0 p}".
      position = fmt::format("&{{{} {} {} {} {} {}}}", p.PageNo, FloatText(p.X), FloatText(p.Y), FloatText(p.Height),
                             p.Rotate, p.Positioning);
    }
    docs += fmt::format("{{{} {} {}}}", d.Name, d.URL, position);
  }
  // Eleven values come before the bracketed documents and five after, and the arguments must keep
  // that order. An empty text leaves two spaces in a row, and a request without documents shows
  // "[]". The documents go in as an argument, so braces in them aren't read as placeholders.
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {} {} [{}] {} {} {} {} {}}}", v.Reference, v.IDProvider,
                     v.RequireAMLCompliance, v.RedirectSuccessURL, v.RedirectFailureURL, v.WebhookURL, v.Citizenship,
                     v.DateOfBirth, v.FirstName, v.LastName, v.PhoneNumber, docs, v.Jurisdiction, v.LegalWeight,
                     v.AcceptLanguage, v.Gender, v.Email);
}

}  // namespace norvanta::api::oneshot
