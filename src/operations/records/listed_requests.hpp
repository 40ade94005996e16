#pragma once
// The signature requests of one document and the file identifier under which the service
// knows them.
#include <string>
#include <vector>

#include "platform/api/signature_request_records.hpp"

namespace norvanta::operations {

struct ListedRequests {
  std::vector<api::SignatureRequestResponse> Requests;  // in the service's order
  std::string FileID;                                   // the file identifier the listing used
};

}  // namespace norvanta::operations
