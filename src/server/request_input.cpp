/*
 * Turns a request into a FileReference that either holds the document's bytes as an in-memory
 * stream or names a link. The two entry points report refusals differently: the body reader
 * returns a structured error and leaves the answer to its caller, while the form reader answers
 * 400 itself and returns an empty optional. Read errors that IsHttpError recognises pass through
 * both unchanged, so that they keep their own status instead of becoming a 400.
 */
#include "server/request_input.hpp"

#include <sstream>

#include <fmt/format.h>

#include "operations/inputs/service_input.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/error_response.hpp"
#include "server/form.hpp"
#include "server/http_error.hpp"
#include "server/media_type.hpp"

namespace norvanta::server {

namespace {

Err InputError(const Request& request, const char* code, std::string message, Err cause = {}) {
  return Err(errors::Error{code, std::move(message), tracing::GetTraceContext(request.context()), std::move(cause)});
}

// A success holding an empty optional means that the 400 went out; the outcome is an error only
// when sending it failed.
Answerable<operations::FileReference> RefuseInput(const Request& request, Response& response, const Err& err) {
  if (auto sent = errorResponse(request, response, 400, err); !sent) return Fail(sent.error());
  return std::optional<operations::FileReference>();
}

}  // namespace

Result<operations::FileReference> parseFileReferenceFromBody(Request& request) {
  namespace codes = errors::codes;
  auto media = ParseMediaType(request.Header("Content-Type"));
  if (!media) return Fail(InputError(request, codes::kUnableToProcessInputFile, "Invalid content type", media.error()));

  operations::FileReference reference;
  if (media->Type == "application/pdf") {
    auto body = request.ReadAll();
    if (!body) {
      if (IsHttpError(body.error())) return Fail(body.error());
      return Fail(InputError(request, codes::kUnableToOpenInputFile, "Unable to read input file", body.error()));
    }
    // The stream takes over the body's bytes. Nothing here looks into them, so an empty body gives
    // an empty stream, not an error.
    reference.Document = std::make_shared<std::istringstream>(*std::move(body), std::ios::in | std::ios::binary);
    return reference;
  }
  if (media->Type == "application/json") {
    auto body = request.ReadAll();
    if (!body && IsHttpError(body.error())) return Fail(body.error());
    // A failed read and a failed decode share this result, so both end in "Could not decode
    // request body". A blank body skips the decoder and stays an empty text, which ends in "URL is
    // required".
    Result<std::string> url = body ? Result<std::string>(std::string()) : Result<std::string>(Fail(body.error()));
    if (body && body->find_first_not_of(" \t\r\n") != std::string::npos) {
      url = json::DecodeObject<std::string>(*body, "body", [](const nlohmann::ordered_json& v, std::string& out) {
        json::FieldReader r(v, "body");
        r.Text("url", out);
        return r.Done();
      });
    }
    if (!url) {
      return Fail(InputError(request, codes::kUnableToProcessInputFile, "Could not decode request body", url.error()));
    }
    if (url->empty()) return Fail(InputError(request, codes::kMissingParameter, "URL is required"));
    reference.URL = *std::move(url);
    return reference;
  }
  return Fail(InputError(request, codes::kUnableToProcessInputFile,
                         fmt::format("Expected a JSON or PDF body, got {}", logs::Quote(media->Type))));
}

Answerable<operations::FileReference> parseInputFileFromForm(Request& request, Response& response,
                                                             const operations::Service& service) {
  auto form = ReadForm(request);
  if (!form) {
    if (IsHttpError(form.error())) return Fail(form.error());
    return RefuseInput(request, response, form.error());
  }
  // The link as "url", or else as a "file" value (an uploaded "file" is no value).
  std::string url = form->Values.Get("url");
  if (url.empty()) url = form->Values.Get("file");
  // A link wins over an upload, and it is looked for before the multipart check, so a form that is
  // not multipart can still name one.
  if (!url.empty()) {
    auto opened = operations::OpenInputFile(request.context(), url, form->Values.Get("password"), false, service);
    if (!opened) return RefuseInput(request, response, opened.error());
    operations::FileReference reference;
    reference.URL = opened->URL;
    reference.Document = opened->Document;
    return std::optional<operations::FileReference>(std::move(reference));
  }
  if (!form->Multipart)
    return RefuseInput(request, response, Err::New("request Content-Type isn't multipart/form-data"));
  std::vector<const FormFile*> uploads = form->FilesOf("file");
  if (uploads.empty()) return RefuseInput(request, response, Err::New("http: no such file"));
  operations::FileReference reference;
  // Only the first upload named "file" is used. The stream gets its own copy of the data, because
  // the form ends with this function.
  reference.Document = std::make_shared<std::istringstream>(uploads.front()->Data, std::ios::in | std::ios::binary);
  return std::optional<operations::FileReference>(std::move(reference));
}

}  // namespace norvanta::server
