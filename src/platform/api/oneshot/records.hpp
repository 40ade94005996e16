#pragma once
// The one-shot identification service's records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/list.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api::oneshot {

using Json = nlohmann::ordered_json;

// Where the signature goes on a document.
struct SignaturePosition {
  std::uint64_t PageNo = 0;  // "pageNo"
  double X = 0;              // "llx"
  double Y = 0;              // "lly"
  double Height = 0;         // "height"
  std::int64_t Rotate = 0;   // "rotate"
  std::string Positioning;   // "positioning"
};

struct SignatureDocument {
  std::string Name;                           // "filename"
  std::string URL;                            // "url"
  std::optional<SignaturePosition> Position;  // "position", null when absent
};

// Every member is always written.
struct CreateProcessRequest {
  std::string Reference;                                     // "reference"
  std::string IDProvider;                                    // "id_provider"
  bool RequireAMLCompliance = false;                         // "require_aml_compliance"
  std::string RedirectSuccessURL;                            // "redirect_success_url"
  std::string RedirectFailureURL;                            // "redirect_failure_url"
  std::string WebhookURL;                                    // "webhook_url"
  std::string Citizenship;                                   // "citizenship"
  std::string DateOfBirth;                                   // "date_of_birth"
  std::string FirstName;                                     // "first_name"
  std::string LastName;                                      // "last_name"
  std::string PhoneNumber;                                   // "phone_number"
  json::List<oneshot::SignatureDocument> SignatureDocument;  // "documents"
  std::string Jurisdiction;                                  // "jurisdiction"
  std::string LegalWeight;                                   // "legal_weight"
  std::string AcceptLanguage;                                // "accept_language"
  std::string Gender;                                        // "gender"
  std::string Email;                                         // "email"
};

struct CreateProcessResponse {
  std::string ProcessID;      // "processID"
  std::string ProcessURL;     // "process_url"
  std::string NewSessionURL;  // "new_session_url"
  std::string StartURL;       // "start_url"
};

struct SignedDocument {
  std::string Filename;  // "filename"
  std::string URL;       // "url"
};

struct ProcessOutput {
  json::List<oneshot::SignedDocument> SignedDocument;  // "documents"
  std::string EvidencesURL;                            // "evidences_url": a path on the one-shot service
};

struct Process {
  ProcessOutput Output;  // "output"
};

struct OneShotProcess {
  oneshot::Process Process;  // "process"
};

struct ValidationError {
  std::string Field;     // "field"
  nlohmann::json Value;  // "value"
  std::string Reason;    // "reason"
};

// The service's error body.
struct ErrorResponse {
  std::string Type;                              // "type"
  std::string Title;                             // "title"
  std::string Detail;                            // "detail"
  json::List<ValidationError> ValidationErrors;  // "validation_errors", omitted when empty
};

Json ToJson(const SignaturePosition& v);
Json ToJson(const SignatureDocument& v);
Json ToJson(const CreateProcessRequest& v);

Status FromJson(const Json& v, CreateProcessResponse& out);
Status FromJson(const Json& v, SignedDocument& out);
Status FromJson(const Json& v, ProcessOutput& out);
Status FromJson(const Json& v, Process& out);
Status FromJson(const Json& v, OneShotProcess& out);
Status FromJson(const Json& v, ValidationError& out);
Status FromJson(const Json& v, ErrorResponse& out);

// The request in its default text form ("{ref idp false ...}"), as failures print it.
std::string DefaultText(const CreateProcessRequest& v);

}  // namespace norvanta::api::oneshot
