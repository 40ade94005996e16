// POST /prepare prepares an uploaded PDF for later signing or certification and answers it with
// its archive identifier ("File-ID") and link ("Location"). POST /seal seals an uploaded document
// with the organisation's seal: a PDF as a PAdES seal, an XML document with an enveloped XAdES
// signature.
#include <span>
#include <spanstream>
#include <string>
#include <vector>

#include "operations/register/bytes_stream.hpp"
#include "operations/xades/seal_format.hpp"
#include "pdf/placeholders/signature_anchors.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/language/parse_lang.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"
#include "server/document_key.hpp"
#include "server/failure_log.hpp"
#include "server/query_flags.hpp"
#include "server/request_documents.hpp"
#include "server/routes/areas.hpp"
#include "server/routes/uploaded_document.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

// Every value of a repeated query parameter, in order.
std::vector<std::string> RepeatedQueryValues(const Request& request, std::string_view name) {
  // A missing parameter gives an empty vector, not an error. The values are copied, so the caller
  // can keep them independently of the request.
  const auto& values = request.Query().map();
  auto found = values.find(name);
  return found == values.end() ? std::vector<std::string>{} : found->second;
}

// Anchors and document key are checked before the upload is read, so a bad query is answered
// without taking in the body. Language and Service follow, and Prepare runs only when all of these
// have succeeded.
Status prepare(const ServiceFactory& services, Request& request, Response& response) {
  pdf::processor::PrepareParams params;
  params.DigitalArchive = QueryExactlyTrue(request, "vellumark");
  params.PdfA = QueryExactlyTrue(request, "pdf-a");
  params.Form = QueryExactlyTrue(request, "form");
  params.UseGS = !QueryExactlyTrue(request, "no-gs");
  params.Upload = QueryExactlyTrue(request, "upload");
  const std::string accept_language = request.Header("Accept-Language");
  params.Scope = request.QueryParam("scope");
  const bool placeholder = QueryExactlyTrue(request, "placeholder");

  // The anchors come from a repeatable parameter, so all its values are parsed together and one
  // failure refuses the whole request. Without the parameter the parser receives an empty list.
  auto anchors = pdf::placeholders::ParseSignatureAnchors(RepeatedQueryValues(request, "signature-anchors"));
  if (!anchors) return Text(response, 400, anchors.error().Text());
  params.SignatureAnchors = *std::move(anchors);

  auto key = NV_TRY(RequestDocumentKey(request, response));
  if (!key) return {};
  params.EncryptionHexKey = std::move(key->hex);
  params.PasswordEncryptionAlgorithm = std::move(key->password_algorithm);
  // On unless the query turns it off, but only provisionally: placeholder mode below can still
  // override it.
  params.SignaturePage = QueryNotExactlyFalse(request, "additional-page");

  auto body = request.ReadAll();
  if (!body) return AnswerUnreadableBody(response, body.error());

  auto lang = language::ParseLang(request.context(), accept_language);
  if (!lang) return Text(response, 400, lang.error().Text());
  params.Lang = *lang;

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  // Either the flag or a single anchor is enough. With two "signature-anchors" values, no
  // "placeholder" and "additional-page=true", the result is still Placeholder true and
  // SignaturePage false.
  if (placeholder || !params.SignatureAnchors.empty()) {
    logs::Info(request.context(), "Placeholder mode enabled, disabling signature page",
               {{"placeholder", placeholder},
                {"signatureAnchors", static_cast<std::int64_t>(params.SignatureAnchors.size())},
                {"signaturePage", false}});
    params.Placeholder = true;
    params.SignaturePage = false;
  }
  // Called after the placeholder override, so the params it receives already hold the final page
  // and placeholder choice.
  if (auto placed = setVellumarkOptions(request, params); !placed) {
    return JsonString(request, response, 400, placed.error().Text());
  }

  operations::FileReference file;
  // The bytes move into the stream, so body is spent from here on. The FileReference in turn is
  // moved into Prepare, which leaves this handler without the upload.
  file.Document = operations::StreamOver(*std::move(body));
  auto prepared = service->Prepare(request.context(), std::move(file), params);
  if (!prepared) return AnswerOperationFailure(request, response, prepared.error());

  // Both headers must be set before AnswerDocument, as headers go out ahead of the body.
  response.Headers().Set("File-ID", prepared->ID);
  response.Headers().Set("Location", prepared->URL);
  // The document is only lent to the answer. The prepared result keeps owning it and lives until
  // the answer has been made.
  return AnswerDocument(request, response, "application/pdf", prepared->Document.get());
}

// The preparation options as a log group: the document key only as its digest.
logs::Attr PrepareParamsLog(const pdf::processor::PrepareParams& p) {
  // The fields are listed by hand, so a new option appears in the log only once it is added here.
  // A key option must go through KeyDigest as the one below does.
  return logs::Group("prepare_params", {logs::String("lang", p.Lang.String()), logs::String("scope", p.Scope),
                                        logs::Bool("digital_archive", p.DigitalArchive), logs::Bool("pdf_a", p.PdfA),
                                        logs::Bool("use_gs", p.UseGS), logs::Bool("signature_page", p.SignaturePage),
                                        logs::String("encryption_hex_key", crypto::KeyDigest(p.EncryptionHexKey)),
                                        logs::String("password_encryption_algorithm", p.PasswordEncryptionAlgorithm),
                                        logs::Bool("upload", p.Upload), logs::Bool("placeholder", p.Placeholder),
                                        logs::Bool("form", p.Form)});
}

// Seals a PDF through the same Register operation that signing uses. What marks it as a seal is
// the legal weight "seal", set here together with a fixed scope and page. The body arrives already
// read, because seal needed it to detect the format.
Status sealPAdES(const ServiceFactory& services, Request& request, Response& response, std::string body) {
  std::string filename = request.QueryParam("filename");
  if (filename.empty()) filename = "sealed.pdf";
  const std::string accept_language = request.Header("Accept-Language");
  const bool vellumark = QueryExactlyTrue(request, "vellumark");

  auto key = NV_TRY(RequestDocumentKey(request, response));
  if (!key) return {};

  auto lang = language::ParseLang(request.context(), accept_language);
  if (!lang) return Text(response, 400, lang.error().Text());

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  operations::RegisterParams params;
  pdf::processor::PrepareParams& prepare = params.PrepareParams;
  // Scope, legal weight and page number are constants here, so query parameters of those names do
  // not influence a seal.
  prepare.Scope = "sign";
  prepare.Lang = *lang;
  prepare.DigitalArchive = vellumark;
  // The key is moved out of the lookup result. Later steps, including the log line below, must
  // read it from prepare.
  prepare.EncryptionHexKey = std::move(key->hex);
  prepare.PasswordEncryptionAlgorithm = std::move(key->password_algorithm);
  if (auto placed = setVellumarkOptions(request, prepare); !placed) {
    return JsonString(request, response, 400, placed.error().Text());
  }
  // Logged after setVellumarkOptions, so the entry shows the options as Register will receive
  // them.
  logs::Debug(request.context(), "Sealing document", {PrepareParamsLog(prepare)});

  params.Metadata.Filename = filename;
  params.Metadata.LegalWeight = "seal";
  params.SignaturePosition.PageNo = 1;
  operations::FileReference file;
  file.Document = operations::StreamOver(std::move(body));
  auto sealed = service->Register(request.context(), std::move(file), params);
  if (!sealed) {
    // FailureLevel picks the log level from the context and the error, but the answer does not
    // depend on it: a failed seal is a 500 with the error's text.
    logs::Log(request.context(), FailureLevel(request.context(), sealed.error()), "Failed to seal document",
              {{"error", sealed.error()}});
    return Text(response, 500, sealed.error().Text());
  }
  logs::Debug(request.context(), "Document sealed");
  return AnswerDocument(request, response, "application/pdf", sealed->get());
}

// Unlike the PDF path, this one reads no document key, language or preparation options. The file
// name is the only query value it uses, with "sealed.xml" standing in for a missing or empty one.
Status sealXAdES(const ServiceFactory& services, Request& request, Response& response, std::string body) {
  std::string filename = request.QueryParam("filename");
  if (filename.empty()) filename = "sealed.xml";

  auto service = services.getCmdService(request);
  if (!service) return handleCmdInitError(request, response, service.error());

  logs::Debug(request.context(), "Sealing XML document (XAdES)", {{"filename", filename}});
  operations::FileReference file;
  file.Document = operations::StreamOver(std::move(body));
  auto sealed = service->SealXAdES(request.context(), std::move(file), filename);
  if (!sealed) {
    logs::Log(request.context(), FailureLevel(request.context(), sealed.error()), "Failed to seal XML document",
              {{"error", sealed.error()}});
    return Text(response, 500, sealed.error().Text());
  }
  return AnswerDocument(request, response, "application/xml", sealed->get(), 500);
}

// Chooses the seal by looking into the uploaded bytes. Neither the Content-Type header nor the
// file name takes part in the choice, so a PDF named "a.xml" is still judged by its content.
Status seal(const ServiceFactory& services, Request& request, Response& response) {
  auto body = request.ReadAll();
  if (!body) return AnswerUnreadableBody(response, body.error());
  // The probe reads straight from the body's buffer without copying it. Detection must therefore
  // finish before the body is moved on, and the probe must not be read afterwards. Reading from it
  // leaves the body itself unchanged, so the whole document is still there to be sealed.
  std::ispanstream probe(std::span<const char>(body->data(), body->size()));
  auto format = xades::DetectSealFormat(probe);
  if (!format) return Text(response, 400, format.error().Text());
  // Only one format is tested for. Whatever else the detection accepts goes to the PDF path, so a
  // new format needs its own branch here.
  if (*format == xades::kSealFormatXAdES) return sealXAdES(services, request, response, *std::move(body));
  return sealPAdES(services, request, response, *std::move(body));
}

}  // namespace

void AddPreparationRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  // The lambda holds its own share of the factory, which keeps the reference given to prepare
  // valid for as long as the handler exists.
  handlers["prepare"] = [services](Request& request, Response& response) {
    return prepare(*services, request, response);
  };
  handlers["seal"] = [services](Request& request, Response& response) { return seal(*services, request, response); };
}

}  // namespace norvanta::server
