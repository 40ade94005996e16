#pragma once
// Records of signing processes (named groups of signature requests) and of the readiness of a
// mobile number for qualified signatures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/signature_request_records.hpp"
#include "platform/json/list.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

struct SigningProcess {
  std::string ID;                                          // "process_id"
  std::string Name;                                        // "name"
  std::string OwnerUID;                                    // "owner_uid"
  json::Time CreatedAt;                                    // "created_at"
  std::string Status;                                      // "status"
  json::List<std::string> TagIDs;                          // "tag_ids", omitted when empty
  bool IsIndividual = false;                               // "is_individual"
  std::int64_t Total = 0;                                  // "total"
  std::int64_t Signed = 0;                                 // "signed"
  std::int64_t Cancelled = 0;                              // "cancelled"
  json::List<SignatureRequestResponse> SignatureRequests;  // "signature_requests", omitted when empty
  std::string SuccessRedirectURL;                          // "success_redirect_url", omitted when empty
  std::string FailureRedirectURL;                          // "failure_redirect_url", omitted when empty
};

// One page of processes.
struct SigningProcessList {
  json::List<SigningProcess> Content;  // "content"
  std::int64_t TotalPages = 0;         // "total_pages"
  std::int64_t TotalElements = 0;      // "total_elements"
  std::int64_t Page = 0;               // "page"
};

struct CreateSigningProcessRequest {
  std::string Name;                                       // "name"
  bool IsIndividual = false;                              // "is_individual", omitted when false
  bool SendEmail = false;                                 // "send_email", omitted when false
  json::List<SignatureRequest> Signers;                   // "signers", omitted when empty
  std::string SignatureCardTemplate;                      // "signature_card_template", omitted when empty
  std::string Reason;                                     // "reason", omitted when empty
  std::optional<api::EncryptionParams> EncryptionParams;  // "encryption_params", omitted when absent
  std::string SuccessRedirectURL;                         // "success_redirect_url", omitted when empty
  std::string FailureRedirectURL;                         // "failure_redirect_url", omitted when empty
  std::string TeamSpaceID;                                // "team_space_id", omitted when empty
};

struct PageParams {
  std::int64_t Page = 0;
  std::int64_t Size = 0;
};

// The query of a process listing (not encoded as JSON).
struct ListSigningProcessParams : PageParams {
  bool IncludeEmpty = false;
  std::string Sort;       // the field to sort by; "name" is sent as "process_name"
  std::string Direction;  // passed through unchanged
};

struct CancelSigningProcessRequest {
  std::string Note;  // "note", omitted when empty
};

struct CheckQESRequest {
  std::string PhoneNumber;  // "phone_number"
};

struct StatusForSigningResponse {
  std::string Jurisdiction;    // "jurisdiction"
  std::string SignatureLevel;  // "signatureLevel"
  std::string Status;          // "status"
  json::Time ExpirationDate;   // "expirationDate", omitted when absent
};

// The member keeps its field name "StatusForSigningResponse" as its JSON name.
struct StatusForSigningResponses {
  json::List<api::StatusForSigningResponse> StatusForSigningResponse;
};

Status FromJson(const nlohmann::ordered_json& v, SigningProcess& out);
Status FromJson(const nlohmann::ordered_json& v, SigningProcessList& out);
Status FromJson(const nlohmann::ordered_json& v, CreateSigningProcessRequest& out);
Status FromJson(const nlohmann::ordered_json& v, CancelSigningProcessRequest& out);
Status FromJson(const nlohmann::ordered_json& v, CheckQESRequest& out);
Status FromJson(const nlohmann::ordered_json& v, StatusForSigningResponse& out);
Status FromJson(const nlohmann::ordered_json& v, StatusForSigningResponses& out);

nlohmann::ordered_json ToJson(const SigningProcess& v);
nlohmann::ordered_json ToJson(const SigningProcessList& v);
nlohmann::ordered_json ToJson(const CreateSigningProcessRequest& v);
nlohmann::ordered_json ToJson(const CancelSigningProcessRequest& v);
nlohmann::ordered_json ToJson(const CheckQESRequest& v);
nlohmann::ordered_json ToJson(const StatusForSigningResponse& v);
nlohmann::ordered_json ToJson(const StatusForSigningResponses& v);

}  // namespace norvanta::api
