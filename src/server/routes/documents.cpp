// POST /register, POST /sign and POST /retract: the uploaded PDF is registered, certified, signed
// or retracted under the route's scope, with the options in the query, and the resulting PDF is
// the answer (nothing for a retraction).
#include <string>
#include <string_view>

#include "operations/register/bytes_stream.hpp"
#include "pdf/placeholders/placeholder_validation.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/language/parse_lang.hpp"
#include "server/answer.hpp"
#include "server/document_key.hpp"
#include "server/query_flags.hpp"
#include "server/request_documents.hpp"
#include "server/routes/areas.hpp"
#include "server/routes/uploaded_document.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

constexpr std::string_view kScopeRetract = "retract";

Status registerFile(const ServiceFactory& services, Request& request, Response& response, std::string_view scope) {
  const bool retract = scope == kScopeRetract;

  operations::RegisterParams params;
  // A retraction never prepares the document.
  params.NoPrepare = retract || QueryExactlyTrue(request, "no-prepare");
  params.Retrospective = QueryExactlyTrue(request, "retrospective");
  // Separate from the placeholder inside SignaturePosition. This one only decides between a
  // signature page and placeholder mode further down, while the one in SignaturePosition is
  // checked against the uploaded document.
  const std::string placeholder_id = request.QueryParam("placeholder-id");
  params.NameOverwrite = request.QueryParam("name-overwrite");
  params.Metadata.Filename = request.QueryParam("filename");
  params.Hash = request.QueryParam("hash");
  params.Metadata.Note = request.QueryParam("note");
  params.SignatureCard = request.QueryParam("signature-card");
  params.Reason = request.QueryParam("reason");
  const bool vellumark = QueryExactlyTrue(request, "vellumark");
  const bool pdf_a = QueryExactlyTrue(request, "pdf-a");
  // The query switches this off, so a missing "no-gs" leaves it on.
  const bool use_gs = !QueryExactlyTrue(request, "no-gs");
  params.Metadata.LegalWeight = request.QueryParam("legal-weight");
  params.Metadata.Jurisdiction = request.QueryParam("jurisdiction");

  // Two outcomes end the request here. An error goes up to the caller of the handler, while an
  // empty key returns success with nothing more written, because RequestDocumentKey was already
  // handed the response. Key and position are both checked before the upload is read.
  auto key = NV_TRY(RequestDocumentKey(request, response));
  if (!key) return {};

  const bool additional_page = QueryNotExactlyFalse(request, "additional-page");

  auto position = parseSignaturePositionParams(request);
  if (!position) return Empty(response, 400);
  params.SignaturePosition = *std::move(position);

  const std::string accept_language = request.Header("Accept-Language");
  // Room behind the upload for a signature, which is then appended where it lies.
  auto body = request.ReadAll(pdf::reader::UpdateRoom(request.ContentLength().value_or(0)));
  if (!body) return AnswerUnreadableBody(response, body.error());
  // The buffer moves into the stream together with its spare room, so body must not be used after
  // this line.
  auto document = operations::StreamTakingOver(*std::move(body));

  // This has to run while document still owns the stream. The pointer is empty once it has been
  // moved into the FileReference below.
  if (!params.SignaturePosition.Placeholder.empty()) {
    auto found = pdf::placeholders::ValidatePlaceholderExists(request.context(), *document,
                                                              params.SignaturePosition.Placeholder);
    if (!found) return Text(response, 400, found.error().Text());
  }

  auto lang = language::ParseLang(request.context(), accept_language);
  if (!lang) return Text(response, 400, lang.error().Text());

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  pdf::processor::PrepareParams& prepare = params.PrepareParams;
  prepare.Lang = *lang;
  prepare.Scope = std::string(scope);
  prepare.DigitalArchive = vellumark;
  prepare.PdfA = pdf_a;
  prepare.UseGS = use_gs;
  // A placeholder id wins over the page. With "additional-page" absent and "placeholder-id=sig1",
  // SignaturePage becomes false and Placeholder true. With neither given, SignaturePage is true
  // and Placeholder false.
  prepare.SignaturePage = additional_page && placeholder_id.empty();
  prepare.EncryptionHexKey = std::move(key->hex);
  prepare.PasswordEncryptionAlgorithm = std::move(key->password_algorithm);
  prepare.Placeholder = !placeholder_id.empty();
  // Works directly on the options inside params, so it must come before Register. Its failure is
  // answered as a JSON string, unlike the plain text of the checks above.
  if (auto placed = setVellumarkOptions(request, prepare); !placed) {
    return JsonString(request, response, 400, placed.error().Text());
  }

  operations::FileReference file;
  file.Document = std::move(document);  // the upload goes once the operation is done with it
  auto result = service->Register(request.context(), std::move(file), params);
  if (!result) return AnswerOperationFailure(request, response, result.error());

  // A retraction has run the same Register call as the other scopes. Only its resulting document
  // is dropped in favour of an empty 200.
  if (retract) return Empty(response, 200);
  return AnswerDocument(request, response, "application/pdf", result->get());
}

// The handler outlives this call, so it owns its scope string and a share of the factory.
// Capturing either by reference would leave it dangling.
Handler RouteWithScope(std::shared_ptr<const ServiceFactory> services, std::string scope) {
  return [services = std::move(services), scope = std::move(scope)](Request& request, Response& response) {
    return registerFile(*services, request, response, scope);
  };
}

}  // namespace

void AddDocumentRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["signApi"] = RouteWithScope(services, "sign");
  handlers["retractApi"] = RouteWithScope(services, std::string(kScopeRetract));
  // Here the scope is read anew for each request instead of being fixed when the route is added.
  // For example, "scope=retract" sets NoPrepare and gives an empty answer, just as the retract
  // route does, while a missing scope becomes "register".
  handlers["registerApi"] = [services](Request& request, Response& response) {
    std::string scope = request.QueryParam("scope");
    if (scope.empty()) scope = "register";
    return registerFile(*services, request, response, scope);
  };
}

}  // namespace norvanta::server
