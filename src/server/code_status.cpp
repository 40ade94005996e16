/*
 * Turns operation errors into HTTP statuses: StatusForErrorCode goes by error code and route kind,
 * RequestFailureStatus looks at the service's status first. What neither recognizes becomes 500.
 */
#include "server/code_status.hpp"

#include "pdf/syntax/document.hpp"
#include "platform/errors/error.hpp"
#include "server/error_response.hpp"

namespace norvanta::server {

int StatusForErrorCode(const Err& err, CodeMapping mapping) {
  const errors::ErrorCode code = errors::GetErrorCode(err);
  if (code == errors::codes::kForbidden) return 403;
  if (code == errors::codes::kUnauthorized) return 401;
  // The file codes count only for the two signer mappings: kFileNotFound gives 404 there but 500
  // for an identity route.
  const bool request_route = mapping == CodeMapping::WithSigner || mapping == CodeMapping::WithoutSigner;
  if (request_route && (code == errors::codes::kFileNotFound || code == errors::codes::kUnprocessedFile)) {
    return code == errors::codes::kFileNotFound ? 404 : 400;
  }
  if (mapping == CodeMapping::WithSigner && code == errors::codes::kSignerNotFound) return 404;
  if (mapping != CodeMapping::IdentityStatus && code == errors::codes::kMissingParameter) return 400;
  return 500;
}

int RequestFailureStatus(const Err& err) {
  const int upstream = upstreamAPIStatusCode(err);
  // Checked ahead of the error code, so a 409 from the service wins over kUnprocessedFile. Other
  // service statuses fall through to the checks below.
  if (upstream == 401 || upstream == 409) return upstream;
  if (errors::GetErrorCode(err) == errors::codes::kUnprocessedFile) return 400;
  // A document that is no PDF at all is the caller's to mend.
  if (errors::Is(err, pdf::syntax::NotPdf)) return 400;
  return 500;
}

}  // namespace norvanta::server
