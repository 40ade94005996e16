#pragma once
// The document a signature-request administration route is about, as the Local API receives it:
// a body that is the PDF itself or a JSON object naming a link, or a form that names a link or
// uploads the file.
#include <optional>

#include "operations/records/file_reference.hpp"
#include "operations/service/service.hpp"
#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/request_documents.hpp"
#include "server/response.hpp"

namespace norvanta::server {

// An "application/pdf" body as the document, or an "application/json" body {"url": link} as the
// link (unchanged, blanks kept). Writes nothing; the errors are structured Errors with the
// request's trace ("Invalid content type", "Unable to read input file", "Could not decode
// request body", "URL is required", "Expected a JSON or PDF body, got ..."), which callers
// answer with badRequestResponse. A body over the size limit is handed back as it is.
Result<operations::FileReference> parseFileReferenceFromBody(Request& request);

// The form's "url" (opened with the form's "password" through the Service, never as a local
// file) or else its uploaded "file". Every refusal is answered 400 through errorResponse and
// the outcome is "answered".
Answerable<operations::FileReference> parseInputFileFromForm(Request& request, Response& response,
                                                             const operations::Service& service);

}  // namespace norvanta::server
