#include "server/routes/uploaded_document.hpp"

#include "pdf/syntax/document.hpp"
#include "platform/errors/error.hpp"
#include "server/answer.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

Status AnswerUnreadableBody(Response& response, const Err& err) {
  if (IsHttpError(err)) return Fail(err);
  const std::string text = err.Text();
  return Text(response, 400, text == "invalid argument" ? "unable to process file" : text);
}

bool IsNotPdf(const Err& err) { return errors::Is(err, pdf::syntax::NotPdf); }

Status AnswerOperationFailure(const Request& request, Response& response, const Err& err, int status) {
  if (errors::GetStatusCodeFromError(err) == 401) return JsonString(request, response, 401, err.Text());
  return Text(response, status, err.Text());
}

}  // namespace norvanta::server
