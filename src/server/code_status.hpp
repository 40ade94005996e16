#pragma once
// The statuses that signature-request and identity routes give the codes of their operations'
// errors before answering through errorResponse. An error that is no errors::Error has no code
// and gets 500 (which errorResponse may replace with the service's status).
#include "platform/result/result.hpp"

namespace norvanta::server {

enum class CodeMapping {
  WithSigner,     // cancel, cancel all, confirm decline
  WithoutSigner,  // list, status, file status
  IdentityCreate,
  IdentityStatus,
};

int StatusForErrorCode(const Err& err, CodeMapping mapping);

// The status of a failed request creation or edit, answered with the error's text as a JSON
// string: 401 or 409 from the service along the error's causes, 400 for "unprocessed_file" and
// for a document that is no PDF, else 500.
int RequestFailureStatus(const Err& err);

}  // namespace norvanta::server
