/*
 * Answers an evidence request by decoding its JSON body, finding out whether its link is a
 * one-shot link, and streaming the archive that the matching download returns. The downloads are
 * reached through the functions in EvidenceDownloads, so the handler itself does not depend on how
 * they are carried out. Two Services are built per request, one to classify the link and one to
 * run the download. Failures before the archive is opened get an answer of their own. Once
 * streaming has begun the status is fixed, so a later failure is only logged.
 */
#include "server/routes/evidence.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/downloads/evidence.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"
#include "server/failure_log.hpp"
#include "server/http_error.hpp"
#include "server/media_type.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

// The evidence archive's content type: the media type followed by one blank.
constexpr std::string_view kEvidenceContentType = "application/zip ";

// The body as the framework binds it: nothing for an empty body, a JSON object otherwise.
Result<api::DownloadEvidenceRequest> BindEvidenceRequest(Request& request) {
  auto body = NV_TRY(request.ReadAll());
  api::DownloadEvidenceRequest bound;
  // Checked before the content type, so a request without a body needs no Content-Type header and
  // yields the default field values.
  if (body.empty()) return bound;
  auto media = ParseMediaType(request.Header("Content-Type"));
  // The handler below lets only a 413 through as it is, so this error reaches the caller as a 400
  // carrying its text.
  if (!media || media->Type != "application/json") return Fail(NewHttpError(415));
  return json::DecodeObject<api::DownloadEvidenceRequest>(
      body, "body", [](const nlohmann::ordered_json& v, api::DownloadEvidenceRequest& out) {
        json::FieldReader r(v, "body");
        r.Text("request_url", out.SignatureRequestURL);
        r.Flag("all", out.AllIdentities);
        return r.Done();
      });
}

// Streams the archive, or answers the download's failure: 404 for "no evidence found", else 500,
// with the error's text as a JSON string.
Status AnswerArchive(const Request& request, Response& response, const EvidenceDownloads& downloads,
                     Result<std::unique_ptr<api::ReadCloser>> archive) {
  if (!archive) {
    // The function is tested before it is called, because calling an empty std::function throws.
    // Without one, every failed download is answered with 500.
    const bool none = downloads.IsNoEvidenceFound && downloads.IsNoEvidenceFound(archive.error());
    return JsonString(request, response, none ? 404 : 500, archive.error().Text());
  }
  // The outcome is held back until the archive has been closed, so the archive is closed after a
  // broken transfer as well as after a complete one.
  Status streamed = response.Stream(200, kEvidenceContentType, **archive);
  (void)(*archive)->Close();
  if (!streamed) {
    // The answer has begun: the connection is dropped, so the caller sees a broken transfer.
    logs::Log(request.context(), FailureLevel(request.context(), streamed.error()),
              "Evidence archive broken off while it was sent", {{"error", streamed.error()}});
  }
  // Success is returned even after a broken transfer, since an error passed up now could no longer
  // become a proper answer.
  return {};
}

}  // namespace

// Each function receives the Service as an argument and captures nothing, so one set can serve
// every request.
EvidenceDownloads ServiceEvidenceDownloads() {
  EvidenceDownloads d;
  d.IsOneShotURL = [](const operations::Service& service, std::string_view link) { return service.IsOneShotURL(link); };
  d.DownloadEvidences = [](const operations::Service& service, const Context& ctx,
                           const api::DownloadEvidenceRequest& request) {
    return service.DownloadEvidences(ctx, request);
  };
  d.DownloadOneShotEvidences = [](const operations::Service& service, const Context& ctx, std::string_view link) {
    return service.DownloadOneShotEvidences(ctx, link);
  };
  d.IsNoEvidenceFound = [](const Err& error) { return errors::Is(error, operations::ErrNoEvidenceFound); };
  return d;
}

Handler evidenceSignatureRequest(std::shared_ptr<const ServiceFactory> services, EvidenceDownloads downloads) {
  return [services = std::move(services), downloads = std::move(downloads)](Request& request,
                                                                            Response& response) -> Status {
    auto bound = BindEvidenceRequest(request);
    if (!bound) {
      // IsHttpError has to be tested first, because the result of As is dereferenced without a
      // check. A body that is too large keeps its 413 by going up as an error.
      if (IsHttpError(bound.error()) && errors::As<HttpError>(bound.error())->Status == 413) return Fail(bound.error());
      return JsonString(request, response, 400, bound.error().Text());
    }
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());

    auto one_shot = downloads.IsOneShotURL(*service, bound->SignatureRequestURL);
    // Tests whether the link could be classified, not the classification itself. The true or false
    // inside is read further down.
    if (!one_shot) return JsonString(request, response, 400, one_shot.error().Text());

    // The download runs on a Service of its own.
    auto download_service = services->getCmdService(request);
    if (!download_service) return handleCmdInitError(request, response, download_service.error());
    if (*one_shot) {
      // Only the link is passed on, so the "all" flag of the body has no effect for a one-shot
      // link.
      return AnswerArchive(
          request, response, downloads,
          downloads.DownloadOneShotEvidences(*download_service, request.context(), bound->SignatureRequestURL));
    }
    return AnswerArchive(request, response, downloads,
                         downloads.DownloadEvidences(*download_service, request.context(), *bound));
  };
}

void AddEvidenceRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["evidenceSignatureRequest"] = evidenceSignatureRequest(services, ServiceEvidenceDownloads());
}

}  // namespace norvanta::server
