#pragma once
// The small results of the request, one-shot request, identity status and file status
// operations, as the fronts write them.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "operations/records/signature_request_representation.hpp"

namespace norvanta::operations {

struct RequestResponse {
  std::string RequestURL;  // "request_url": the sign link, the request key in its fragment; omitted when empty
  std::string Password;    // "password": protects the request key; omitted when empty
};

struct OneShotRequestResponse {
  std::string RequestURL;  // "request_url", omitted when empty
};

struct IdentityStatus {
  std::string ID;                    // "id"
  std::string Status;                // "status"
  std::string IdentificationMethod;  // "identification_method", omitted when empty
  std::string Reason;                // "reason", omitted when empty
};

struct FileStatusResponse {
  std::string FileID;                                             // "file_id"
  std::string FileURL;                                            // "file_url"
  std::vector<SignatureRequestRepresentation> SignatureRequests;  // "signature_requests", always a list
};

nlohmann::ordered_json ToJson(const RequestResponse& v);
nlohmann::ordered_json ToJson(const OneShotRequestResponse& v);
nlohmann::ordered_json ToJson(const IdentityStatus& v);
nlohmann::ordered_json ToJson(const FileStatusResponse& v);

}  // namespace norvanta::operations
