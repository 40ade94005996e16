// POST /verify, POST /revoke, GET /download, POST /delete-access and GET /generate-keys: one
// operation each on the uploaded document or the given link, answered with its result.
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/records/file_verification_representation.hpp"
#include "operations/register/bytes_stream.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/body.hpp"
#include "server/answer.hpp"
#include "server/media_type.hpp"
#include "server/request_documents.hpp"
#include "server/routes/areas.hpp"
#include "server/routes/uploaded_document.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

// The request's Service and the uploaded document, in this order; none when a refusal was
// answered.
struct ServiceWithDocument {
  operations::Service service;
  operations::FileReference file;
};

// Three outcomes reach the caller: a built pair, an empty optional when a refusal has already been
// written to the response, or an error when nothing could be answered here. Callers must return
// success on the empty optional without writing again.
Answerable<ServiceWithDocument> BuildServiceWithDocument(const ServiceFactory& services, Request& request,
                                                         Response& response) {
  // The service comes first, so a request whose service cannot be built is answered before its
  // body is read.
  auto service = services.getCmdService(request);
  if (!service) {
    if (auto sent = handleCmdInitError(request, response, service.error()); !sent) return Fail(sent.error());
    return std::optional<ServiceWithDocument>();
  }
  auto body = request.ReadAll();
  if (!body) {
    // A body over the size limit is not answered here: its error comes back from this call and is
    // passed on, so that the framework can answer 413.
    if (auto sent = AnswerUnreadableBody(response, body.error()); !sent) return Fail(sent.error());
    return std::optional<ServiceWithDocument>();
  }
  ServiceWithDocument built{*std::move(service), {}};
  // The stream takes over the body's bytes by move, so the document is not held twice.
  built.file.Document = operations::StreamOver(*std::move(body));
  return std::optional<ServiceWithDocument>(std::move(built));
}

// Failures go out as JSON strings: 404 when the error chain holds ErrNoRegistrationFound, 500 for
// anything else, a refusal by the service included.
Status verify(const ServiceFactory& services, Request& request, Response& response) {
  auto input = NV_TRY(BuildServiceWithDocument(services, request, response));
  if (!input) return {};
  auto verified = (input)->service.Verify(request.context(), std::move((input)->file));
  if (!verified) {
    const bool unknown = errors::Is(verified.error(), operations::ErrNoRegistrationFound);
    return JsonString(request, response, unknown ? 404 : 500, verified.error().Text());
  }
  return Json(request, response, 200, operations::ToJson(*verified));
}

Status revoke(const ServiceFactory& services, Request& request, Response& response) {
  auto input = NV_TRY(BuildServiceWithDocument(services, request, response));
  if (!input) return {};
  // The revoked hash is always the uploaded document's own.
  auto revoked = (input)->service.Revoke(request.context(), std::move((input)->file), "");
  if (!revoked) {
    // Only a 401 keeps its status; a 404 or 500 found in the error is answered as 400.
    const int status = errors::GetStatusCodeFromError(revoked.error()) == 401 ? 401 : 400;
    return JsonString(request, response, status, revoked.error().Text());
  }
  return Empty(response, 200);
}

// Takes its input from the query alone and reads no body. Here a failure other than 401 answers
// 500, where revoke answers 400.
Status download(const ServiceFactory& services, Request& request, Response& response) {
  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());
  const std::string link = request.QueryParam("file");
  const std::string password = request.QueryParam("password");

  auto downloaded = service->Download(request.context(), link, password);
  if (!downloaded) {
    const int status = errors::GetStatusCodeFromError(downloaded.error()) == 401 ? 401 : 500;
    return JsonString(request, response, status, downloaded.error().Text());
  }
  return Bytes(response, 200, downloaded->IsArchive ? "application/zip" : "application/pdf", downloaded->Content);
}

// The link of a JSON body {"url": link}, trimmed.
Result<std::string> BindDeleteAccessLink(std::string_view body) {
  auto url =
      NV_TRY(json::DecodeObject<std::string>(body, "body", [](const nlohmann::ordered_json& v, std::string& out) {
        json::FieldReader r(v, "body");
        r.Text("url", out);
        return r.Done();
      }));
  // For " \tabc\n" first is 2 and last is 4, so substr(2, 3) gives "abc". Spaces inside the link
  // stay.
  const auto first = url.find_first_not_of(" \t\r\n\v\f");
  // A link that is empty or all whitespace ends here, before npos could be used as an offset
  // below.
  if (first == std::string::npos) return Fail("unable to process file");
  const auto last = url.find_last_not_of(" \t\r\n\v\f");
  return url.substr(first, last - first + 1);
}

// The document whose access is removed: the link of a JSON body, else the body itself.
Result<operations::FileReference> deleteAccessInput(Request& request) {
  auto body = NV_TRY(request.ReadAll());
  operations::FileReference file;
  // A Content-Type that is missing, cannot be parsed or names another type is no error: the body
  // is then taken as the document.
  auto media = ParseMediaType(request.Header("Content-Type"));
  if (media && media->Type == "application/json") {
    // An empty body binds nothing: no link.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Fail("unable to process file");
    auto link = NV_TRY(BindDeleteAccessLink(body));
    file.URL = std::move(link);
    return file;
  }
  file.Document = operations::StreamOver(std::move(body));
  return file;
}

// Unlike verify and revoke, the input is read before the service is built, so a bad body is
// answered even when the service would be refused too. Malformed JSON and a blank link take the
// same path as a failed read and answer 400.
Status deleteAccess(const ServiceFactory& services, Request& request, Response& response) {
  auto file = deleteAccessInput(request);
  if (!file) return AnswerUnreadableBody(response, file.error());
  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());
  auto deleted = service->Delete(request.context(), *std::move(file));
  // No status is passed, so the default 400 applies unless a 401 is found along the chain.
  if (!deleted) return AnswerOperationFailure(request, response, deleted.error());
  return Empty(response, 200);
}

Status generateKeys(const ServiceFactory& services, Request& request, Response& response) {
  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());
  auto keys = service->GenerateEncryptionKeys(request.context(), request.QueryParam("password-algorithm"));
  // Every failure to make keys answers 500, with no separate case for 401.
  if (!keys) return JsonString(request, response, 500, keys.error().Text());
  return Json(request, response, 200, operations::ToJson(*keys));
}

// Adapts a route function to a Handler. The lambda holds its own shared_ptr copy, so the factory
// lives at least as long as the handler, and the reference given to the route stays valid during
// the call.
template <class F>
Handler VerificationRoute(const std::shared_ptr<const ServiceFactory>& services, F route) {
  return [services, route](Request& request, Response& response) { return route(*services, request, response); };
}

}  // namespace

// Assigns by name, so an entry already in the set under one of these names is replaced.
void AddVerificationRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["verify"] = VerificationRoute(services, verify);
  handlers["revoke"] = VerificationRoute(services, revoke);
  handlers["download"] = VerificationRoute(services, download);
  handlers["deleteAccess"] = VerificationRoute(services, deleteAccess);
  handlers["generateKeys"] = VerificationRoute(services, generateKeys);
}

}  // namespace norvanta::server
