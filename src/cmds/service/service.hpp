#pragma once
// The one value through which both fronts run an operation: every client, processor and
// setting that the operations need, and nothing else. A Service is immutable once built and
// copied by value; a copy shares the same client objects. It starts no task and holds no lock.
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/client/nvta_client.hpp"
#include "archive/service.hpp"
#include "claims/timestamp/api_fetcher.hpp"
#include "claims/verifier/verification_response.hpp"
#include "cmds/records/file_reference.hpp"
#include "cmds/records/register_params.hpp"
#include "cmds/register/register_document.hpp"
#include "lock/document_locker.hpp"
#include "pdf/crypt/document_keys.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/api/client.hpp"
#include "platform/api/oneshot/client.hpp"
#include "platform/config/config.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"
#include "platform/http/download_client.hpp"

namespace norvanta::pdf::processor {
class Processor;
}  // namespace norvanta::pdf::processor

namespace norvanta::cmds {

// Makes a new document key, protected with a password for the given algorithm.
using digitalArchiveEncryptionKeysGenerator =
    std::function<Result<pdf::crypt::DigitalArchiveEncryptionKeys>(std::string_view algorithm)>;

// One ready-made part for every field of a Service but its user source.
struct ServiceParts {
  std::shared_ptr<const api::Client> apiClient;
  std::shared_ptr<const api::oneshot::Client> oneshotClient;
  std::shared_ptr<const lock::DocumentLocker> documentLocker;
  std::shared_ptr<const archive::client::NvtaClient> nvtaV2Client;
  std::shared_ptr<const archive::Service> archiveService;
  std::shared_ptr<const http::DownloadClient> httpClient;
  std::shared_ptr<const pdf::processor::Processor> pdfProcessor;
  std::shared_ptr<const claims::verifier::Verifier> verifier;
  std::shared_ptr<claims::timestamp::api::Fetcher> apiFetcher;
  std::string ePrescriptionStorage;  // base URL of the prescription storage
  digitalArchiveEncryptionKeysGenerator keysGeneratorFunction;
  std::string signedERxBaseURL;   // base of signed-prescription links
  std::string forceShortenerURL;  // forced short-link base; empty: the account's own
  std::string forceDABaseURL;     // forced digital-archive base; empty: the account's own
};

class Service {
 public:
  // The zero Service: no clients.
  Service() = default;

  // A copy whose source of the current user and identities is `user_client`; this one is
  // unchanged.
  Service WithUserClient(std::shared_ptr<const api::UserClient> user_client) const;

  // The source of the current user: the one given to WithUserClient, else the API client.
  std::shared_ptr<const api::UserClient> userSource() const;

  const std::shared_ptr<const api::Client>& apiClient() const { return parts_.apiClient; }
  const std::shared_ptr<const api::oneshot::Client>& oneshotClient() const { return parts_.oneshotClient; }
  const std::shared_ptr<const lock::DocumentLocker>& documentLocker() const { return parts_.documentLocker; }
  const std::shared_ptr<const archive::client::NvtaClient>& nvtaV2Client() const { return parts_.nvtaV2Client; }
  const std::shared_ptr<const archive::Service>& archiveService() const { return parts_.archiveService; }
  const std::shared_ptr<const http::DownloadClient>& httpClient() const { return parts_.httpClient; }
  const std::shared_ptr<const pdf::processor::Processor>& pdfProcessor() const { return parts_.pdfProcessor; }
  const std::shared_ptr<const claims::verifier::Verifier>& verifier() const { return parts_.verifier; }
  const std::shared_ptr<claims::timestamp::api::Fetcher>& apiFetcher() const { return parts_.apiFetcher; }
  const std::string& ePrescriptionStorage() const { return parts_.ePrescriptionStorage; }
  const digitalArchiveEncryptionKeysGenerator& keysGeneratorFunction() const { return parts_.keysGeneratorFunction; }
  const std::string& signedERxBaseURL() const { return parts_.signedERxBaseURL; }
  const std::string& forceShortenerURL() const { return parts_.forceShortenerURL; }
  const std::string& forceDABaseURL() const { return parts_.forceDABaseURL; }

  // Preparing documents
  // Makes the document a processed document of the system under a fresh archive link: PAdES
  // preparation with signature placement when the account signs PAdES and the scope is "sign",
  // plain metadata for attachments, else metadata with the account's watermark template. Stores
  // the encrypted copy when the archive flag or Upload is set and announces forms. The result's
  // URL is the archive link with the document key in its fragment, its ID the link's last
  // segment, its Document the processed (and stored) document; the given ID and URL are unread.
  Result<FileReference> Prepare(const Context& ctx, FileReference file,
                                const pdf::processor::PrepareParams& params) const;

  // Registering, certifying, retracting and signing documents
  // Registers the document's whole-document hash and claim key under the scope of the
  // preparation options, preparing an unprocessed document first (unless NoPrepare). With the
  // scope "sign" on an account that signs PAdES, the service signs the document instead, while
  // its archived copy is write-locked and checked to be the newest version; the signed document
  // is appended to the archived copy, or stored when the archive flag is set and there is none.
  // Returns the processed, signed or stored document; with a hash, the given document (may be
  // null).
  Result<std::shared_ptr<std::istream>> Register(const Context& ctx, FileReference file,
                                                 const RegisterParams& params) const;
  // The same for several documents in one call, with one sign request for all of them on the
  // signing road. A failure about one document names it (place and file name); a failed
  // registration also tells how many documents before it were registered.
  Result<std::vector<std::shared_ptr<std::istream>>> Register(const Context& ctx,
                                                              std::vector<RegisterDocument> documents,
                                                              const RegisterParams& params) const;

 private:
  friend Service NewCmdService(ServiceParts parts);

  ServiceParts parts_;
  std::shared_ptr<const api::UserClient> userClient_;
};

// The Service of the given parts, with no user source of its own. Does no work.
Service NewCmdService(ServiceParts parts);

// Builds every client of a command or request from the run's configuration and client
// parameters: the Authorization value is resolved once (a log-in with the authentication
// parameters when there are any), and every client carries that value. Fails when the log-in
// or the verification look-up or claim source cannot be made; nothing built is kept then.
// The local PDF processor is made first, so that its failure ends the construction before any
// log-in.
Result<Service> NewService(const Context& ctx, const config::Config& config, api::ClientParams params);

}  // namespace norvanta::cmds
