#pragma once
// POST /request/evidence: the evidence archive of a signature request, streamed as a ZIP. A
// one-shot link (its query has a non-empty "process_id") leads to the one-shot service's
// archive; any other link to the archive assembled from the identities of the request's
// signers ("all": every identity rather than the first available one).
#include <functional>
#include <memory>
#include <string_view>

#include "operations/service/service.hpp"
#include "platform/api/read_closer.hpp"
#include "platform/api/signature_request_records.hpp"
#include "server/handler.hpp"

namespace norvanta::server {

class ServiceFactory;

// The operations the route calls.
struct EvidenceDownloads {
  // True for a one-shot link; an error for a link that does not parse.
  std::function<Result<bool>(const operations::Service&, std::string_view link)> IsOneShotURL;
  std::function<Result<std::unique_ptr<api::ReadCloser>>(const operations::Service&, const Context&,
                                                         const api::DownloadEvidenceRequest&)>
      DownloadEvidences;
  std::function<Result<std::unique_ptr<api::ReadCloser>>(const operations::Service&, const Context&,
                                                         std::string_view link)>
      DownloadOneShotEvidences;
  // True when the error is, or wraps, the operations layer's "no evidence found".
  std::function<bool(const Err&)> IsNoEvidenceFound;
};

// The operations of the Service.
EvidenceDownloads ServiceEvidenceDownloads();

Handler evidenceSignatureRequest(std::shared_ptr<const ServiceFactory> services, EvidenceDownloads downloads);

}  // namespace norvanta::server
