#pragma once
// The one value through which both fronts run an operation: every client, processor and
// setting that the operations need, and nothing else. A Service is immutable once built and
// copied by value; a copy shares the same client objects. It starts no task and holds no lock.
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/client/nvta_client.hpp"
#include "archive/service.hpp"
#include "claims/timestamp/api_fetcher.hpp"
#include "claims/verifier/verification_response.hpp"
#include "lock/document_locker.hpp"
#include "operations/erx/verification.hpp"
#include "operations/records/add_file_params.hpp"
#include "operations/records/download_result.hpp"
#include "operations/records/encryption_keys.hpp"
#include "operations/records/file_reference.hpp"
#include "operations/records/file_verification_representation.hpp"
#include "operations/records/identification.hpp"
#include "operations/records/listed_requests.hpp"
#include "operations/records/oneshot_request_options.hpp"
#include "operations/records/operation_results.hpp"
#include "operations/records/register_document.hpp"
#include "operations/records/register_params.hpp"
#include "operations/records/signature_request_options.hpp"
#include "operations/records/signature_request_representation.hpp"
#include "operations/records/signing_process_created.hpp"
#include "pdf/crypt/document_keys.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/api/client.hpp"
#include "platform/api/oneshot/client.hpp"
#include "platform/config/config.hpp"
#include "platform/context/context.hpp"
#include "platform/http/download_client.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::processor {
class Processor;
}  // namespace norvanta::pdf::processor

namespace norvanta::operations {

class ProgressBar;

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

  // Evidence, claims export, identities, organisation reminders, signed-document downloads and
  // signing processes.
  // One ZIP holding the evidence file of each identified signer of the request's documents (of
  // the first that succeeds unless `request.AllIdentities`); ErrNoEvidenceFound when none has
  // evidence.
  Result<std::unique_ptr<api::ReadCloser>> DownloadEvidences(const Context& ctx,
                                                             const api::DownloadEvidenceRequest& request) const;
  // The evidence archive of a one-shot process, as the one-shot service delivers it.
  Result<std::unique_ptr<api::ReadCloser>> DownloadOneShotEvidences(const Context& ctx, std::string_view link) const;
  // True when the link names a one-shot process ("process_id" in its query).
  Result<bool> IsOneShotURL(std::string_view link) const;
  // Every claim of the account into the ZIP file at `path`, one JSON entry per claim; the file
  // replaces the target once written. `progress` null: a bar on standard error when it is a
  // terminal.
  Status ExportClaims(const Context& ctx, const std::string& path, ProgressBar* progress = nullptr) const;
  // Starts a qualified-signature identification of another person.
  Result<IdentificationStarted> CreateIdentity(const Context& ctx, std::string_view email, std::string_view first_name,
                                               std::string_view last_name, std::string_view phone_number,
                                               std::string_view document_type, std::string_view jurisdiction) const;
  Result<IdentityStatus> GetIdentityStatus(const Context& ctx, std::string_view identity_id) const;
  Result<std::optional<api::OrgReminderSetting>> GetOrgProcessReminder(const Context& ctx,
                                                                       std::string_view org_id) const;
  Status SetOrgProcessReminder(const Context& ctx, std::string_view org_id,
                               const api::OrgReminderSetting& setting) const;
  // The id of the caller's only organisation.
  Result<std::string> ResolveOrganizationID(const Context& ctx) const;
  // The signed documents behind a one-shot or signature-request link.
  Result<DownloadResult> Download(const Context& ctx, std::string_view link, std::string_view password) const;
  // The signer identities of the files, fetched in parallel, each identity once; a file the
  // service does not know has none.
  Result<std::vector<api::Identity>> getIdentitiesByFileIDs(const Context& ctx,
                                                            const std::vector<std::string>& file_ids,
                                                            const api::Client& client) const;
  // Creates a signing process after wrapping its documents' keys with the request keys.
  Result<SigningProcessCreated> CreateSigningProcess(const Context& ctx,
                                                     api::CreateSigningProcessRequest request) const;

  // Electronic prescriptions.
  // The signed-prescription link ("data") or the PNG of its QR code ("qrcode").
  Result<std::string> SignERx(const Context& ctx, std::istream& input, std::string_view output_format, int size,
                              std::string_view integrator_key) const;
  Result<erx::EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, std::istream& input,
                                                                 api::ERxAuthTarget target) const;
  Status RevokeERx(const Context& ctx, std::string_view prescription_id, api::ERxAuthTarget target) const;
  // No dispenses: a full dispense; a list: a partial one.
  Status DispenseERx(const Context& ctx, std::string_view prescription_id,
                     const std::optional<api::Dispenses>& dispenses, bool force) const;
  Status CancelERx(const Context& ctx, std::string_view prescription_id, std::string_view event_id,
                   api::ERxAuthTarget target) const;
  Status LockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const;
  Status UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const;
  // Preparing documents
  // Makes the document a processed document of the system under a fresh archive link: PAdES
  // preparation with signature placement when the account signs PAdES and the scope is "sign",
  // plain metadata for attachments, else metadata with the account's watermark template. Stores
  // the encrypted copy when the archive flag or Upload is set and announces forms. The result's
  // URL is the archive link with the document key in its fragment, its ID the link's last
  // segment, its Document the processed (and stored) document; the given ID and URL are unread.
  Result<FileReference> Prepare(const Context& ctx, FileReference file,
                                const pdf::processor::PrepareParams& params) const;
  // Prepare of each document in turn with the same options, for the account read once: what each
  // document refuses is told for all of them before the account is read, so that a run refused for
  // any of them asks the service nothing. The first failure ends the run; documents prepared and
  // stored before it stay stored.
  Result<std::vector<FileReference>> PrepareEach(const Context& ctx, std::vector<FileReference> files,
                                                 const pdf::processor::PrepareParams& params) const;
  // Signature-request administration, listing, status and reminders (src/operations/administration).
  Status CancelAllRequests(const Context& ctx, FileReference file, std::string_view note) const;
  Status CancelRequest(const Context& ctx, FileReference file, std::string_view email, std::string_view note) const;
  Status ConfirmDecline(const Context& ctx, FileReference file, std::string_view email) const;
  Status Delete(const Context& ctx, FileReference file) const;
  Status EditRequest(const Context& ctx, FileReference file, std::string_view email,
                     const api::IdentityData& identity) const;
  Result<ListedRequests> ListRequests(const Context& ctx, FileReference file) const;
  Result<FileStatusResponse> FileStatus(const Context& ctx, FileReference file) const;
  Result<SignatureRequestRepresentation> GetSignatureRequest(const Context& ctx, std::string_view link,
                                                             std::string_view password) const;
  Status SendReminder(const Context& ctx, std::string_view link, std::string_view message) const;
  // Verification, revocation and XAdES sealing.
  // Checks the processed PDF in file.Document against the service's registrations and claims;
  // ErrNoRegistrationFound when no registration matches its hash.
  Result<FileVerificationRepresentation> Verify(const Context& ctx, FileReference file) const;
  // Revokes the registration of `hash`, or, when it is empty, of the document's whole-document
  // Keccak-256 hash.
  Status Revoke(const Context& ctx, FileReference file, std::string_view hash) const;
  // Seals the XML document in file.Document with an enveloped XAdES signature that the service
  // makes over the hash of its canonical root element; gives the sealed document.
  Result<std::unique_ptr<std::istream>> SealXAdES(const Context& ctx, FileReference file,
                                                  std::string_view file_name) const;

  // Signature requests, request keys and key-carrying links, one-shot requests, adding files
  // Asks the signer of `options` to sign the documents: each document given as content is
  // processed (unless `no_prepare`, which refuses unprocessed ones) and archived, each document
  // key is wrapped with a fresh request key into the document's envelope link, attachments are
  // stored under keys of their own, and the request is created at the service. Answers the
  // sign link (the request key in its fragment) and the password protecting that key.
  Result<RequestResponse> Request(const Context& ctx, bool no_prepare, std::vector<RequestDocument> documents,
                                  pdf::processor::PrepareParams prepare_params, SignatureRequestOptions options) const;
  // Makes sure one document given as content is processed, matches its archived copy and is
  // archived; returns its metadata.
  Result<pdf::model::PdfMetadata> processForRequest(const Context& ctx, const api::DocumentStore& store,
                                                    bool no_prepare,
                                                    const pdf::processor::PrepareParams& prepare_params,
                                                    FileReference file) const;
  // Fails with "digital_archive_document_mismatch" when the archive holds another document than
  // `document` (the one `metadata` was read from) under the metadata's archive link; nothing
  // stored yet passes. The archived copy is compared as it arrives.
  Status verifyMatchesDADocument(const Context& ctx, const pdf::model::PdfMetadata& metadata,
                                 std::istream& document) const;
  // Stores each attachment under a fresh key of its own; the links carry that key in hex.
  Result<std::vector<api::Attachment>> uploadAttachments(const Context& ctx, const std::vector<Attachment>& attachments,
                                                         const api::User& user) const;
  // The request key: protected by the custom password ("xor-argon"), else by a generated
  // password when asked ("xor-b58"), else plain.
  Result<EncryptionKeys> newRequestEncryptionKey(const Context& ctx, const SignatureRequestOptions& options) const;
  // A fresh key from the key generator; for "xor-b58" with its generated password.
  Result<EncryptionKeys> GenerateEncryptionKeys(const Context& ctx, std::string_view algorithm) const;
  // A fresh key protected by the password with "xor-argon".
  Result<EncryptionKeys> GenerateEncryptionKeysWithCustomPassword(const Context& ctx, std::string_view password) const;
  // The archive link with its fragment replaced by the document key wrapped with the request
  // key ("enc_doc_enc_key"). The document key comes from the document's link when it has one,
  // else from the metadata.
  Result<std::string> encryptEncryptionKey(const Context& ctx, std::string_view archive_link,
                                           const pdf::model::PdfMetadata& metadata, const RequestDocument& document,
                                           const EncryptionKeys& request_keys) const;
  // The document link with its fragment replaced by its key wrapped with the request key.
  Result<std::string> encryptEncryptionKeyFromFileURL(const Context& ctx, std::string_view file_url,
                                                      const EncryptionKeys& request_keys) const;
  // Starts a one-shot identification and signing process for the first document (all
  // documents are processed and archived) and answers its start link with that document's key
  // after "#".
  Result<OneShotRequestResponse> OneShotRequest(const Context& ctx, std::vector<RequestDocument> documents,
                                                pdf::processor::PrepareParams prepare_params,
                                                OneShotRequestOptions options) const;
  // Adds the files to the request named by the key-carrying request link (`password` opens a
  // protected request key): each is archived as a request document is and its key wrapped
  // with the request key; all new envelope items go to the service in one call.
  Status AddFiles(const Context& ctx, bool no_prepare, std::string_view password, std::string_view request_link,
                  pdf::processor::PrepareParams prepare_params, std::vector<AddFileParams> files) const;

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
  Result<DownloadResult> oneShotDownload(const Context& ctx, std::string_view link) const;
  Result<DownloadResult> norvantaDownload(const Context& ctx, std::string_view link, std::string_view password) const;

  friend Service NewCmdService(ServiceParts parts);

  ServiceParts parts_;
  std::shared_ptr<const api::UserClient> user_client_;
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

}  // namespace norvanta::operations
