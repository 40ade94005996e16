#include "server/routes/uploaded_document.hpp"

#include "operations/register/bytes_stream.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/errors/error.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

Status AnswerUnreadableBody(Response& response, const Err& err) {
  if (IsHttpError(err)) return Fail(err);
  const std::string text = err.Text();
  return Text(response, 400, text == "invalid argument" ? "unable to process file" : text);
}

Status AnswerOperationFailure(const Request& request, Response& response, const Err& err, int status) {
  // The service's 401 is looked for along the whole chain, through the structured errors the
  // operations wrap it in, so a refused registration answers 401 as the service did.
  if (upstreamAPIStatusCode(err) == 401) return JsonString(request, response, 401, err.Text());
  return Text(response, status, err.Text());
}

Status AnswerDocument(const Request& request, Response& response, std::string_view content_type, std::istream* document,
                      int read_failure_status) {
  if (document == nullptr) return Bytes(response, 200, content_type, {});
  // A document in memory goes out as it lies: a copy would cost as much as the document again.
  if (auto held = operations::HeldBytes(*document)) return Bytes(response, 200, content_type, *held);
  auto read = pdf::reader::ReadWholeStream(request.context(), *document);
  if (!read) return Text(response, read_failure_status, read.error().Text());
  return Bytes(response, 200, content_type, *read);
}

}  // namespace norvanta::server
