/*
 * Declares the one class behind the Client interface, whose constructor fixes the settings and
 * builds three HTTP clients from them. Operations are const and send through one of those clients,
 * which differ in where the Authorization goes and in how redirects are handled. No operation
 * alters the client it is called on; a different destination or Authorization means a new client
 * from UsingAuthMethod or WithAuthToken.
 */
#pragma once
// The implementation of Client. Its operations live in one source file per area of the API:
//   client_core.cpp   construction, derived clients
//   auth.cpp          Login and the token exchange
//   account.cpp       User, GetIdentities, Config, Health, Ping
//   files.cpp               files, registration, documents and short links
//   signature_requests.cpp  signature requests
//   signing_processes.cpp   signing processes and identity verification
//   prescriptions.cpp       electronic prescriptions
//   claims_settings.cpp     claims and organisation settings
#include <chrono>
#include <memory>
#include <string>

#include "platform/api/client.hpp"
#include "platform/http/client.hpp"

namespace norvanta::api {

// Must stay copyable, because UsingAuthMethod relies on the implicit copy constructor. Copies
// share the HTTP clients through their pointers, so a member added here should tolerate being
// copied while the transports are shared.
class defaultClient final : public Client {
 public:
  // Copies what it needs from params, which need not outlive the call. AuthParams is not read
  // here: a value that needs a login first has to be resolved beforehand, as LoginAndCreateClient
  // does.
  explicit defaultClient(const ClientParams& params);

  // Account, configuration and health (account.cpp).
  Result<std::vector<Identity>> GetIdentities(const Context& ctx) const override;
  // The api:: qualifier is needed because inside this class the plain name User means the method,
  // not the record. The same holds for Config, File and ClaimMetadata.
  Result<api::User> User(const Context& ctx) const override;
  Result<api::Config> Config(const Context& ctx) const override;
  Result<std::vector<HealthStatus>> Health(const Context& ctx) const override;
  Result<std::string> Ping(const Context& ctx) const override;

  // Authentication (auth.cpp).
  Result<std::string> Login(const Context& ctx, std::string_view params, std::string_view authorization) const override;

  // Derived clients (client_core.cpp).
  bool HasAuthHeader() const override;
  // Leaves this client as it was and returns another, so the result must be used; ignoring it has
  // no effect.
  std::shared_ptr<Client> UsingAuthMethod(ERxAuthTarget target) const override;
  // Expects the complete Authorization value, scheme included, since it becomes AuthHeader
  // unchanged. An empty value gives a client whose HasAuthHeader is false.
  std::shared_ptr<Client> WithAuthToken(std::string_view authorization) const override;

  // Files, registration and documents (files.cpp).
  Result<RegisterResponse> Register(const Context& ctx, const RegisterRequest& request) const override;
  Result<SolicitationResponse> Solicitation(const Context& ctx, std::string_view request_id) const override;
  Status Revoke(const Context& ctx, const api::File& file) const override;
  // Callers have two things to check: whether the call failed, and whether a successful result
  // holds a file.
  Result<std::optional<api::File>> File(const Context& ctx, std::string_view file_id) const override;
  Status CreateFile(const Context& ctx, const std::vector<CreateFileParams>& files) const override;
  Status DeleteFileAccess(const Context& ctx, std::string_view file_id) const override;
  Result<SignXAdESResponse> SignXAdES(const Context& ctx, const std::vector<SignXAdESFile>& files) const override;
  Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view url) const override;
  Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view short_link) const override;
  Result<bool> ShortenerExists(const Context& ctx, std::string_view id) const override;

  // Signature requests (signature_requests.cpp).
  Result<SignatureRequest> CreateSignatureRequestReturningToken(
      const Context& ctx, const CreateSignatureRequestParams& params) const override;
  Result<SignatureRequest> CreateSignatureRequestSendingEmail(
      const Context& ctx, const CreateSignatureRequestParams& params) const override;
  Status EditSignatureRequest(const Context& ctx, std::string_view request_id,
                              const IdentityData& identity) const override;
  Status SendReminder(const Context& ctx, std::string_view request_id, std::string_view message) const override;
  Status AddFiles(const Context& ctx, std::string_view request_id,
                  const std::vector<NewSignatureRequestFile>& files) const override;
  Status DeleteAllSignatureRequests(const Context& ctx, std::string_view file_id, std::string_view note) const override;
  Status DeleteSignatureRequests(const Context& ctx, std::string_view file_id, std::string_view signer_uid,
                                 std::string_view note) const override;
  Status ConfirmDeclineSignatureRequest(const Context& ctx, std::string_view request_id,
                                        const std::vector<std::string>& file_ids) const override;
  Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const Context& ctx,
                                                                      std::string_view file_id) const override;
  Result<SignatureRequestResponse> GetSignatureRequest(const Context& ctx, std::string_view request_id) const override;
  Result<std::vector<Comment>> GetSRComments(const Context& ctx, std::string_view request_id) const override;
  Result<std::vector<Comment>> GetComments(const Context& ctx, std::string_view process_id) const override;
  Result<std::unique_ptr<ReadCloser>> DownloadEvidencesBySignatureRequestURL(
      const Context& ctx, const DownloadEvidenceRequest& request) const override;

  // Signing processes and identity verification (signing_processes.cpp).
  Result<SigningProcess> CreateSigningProcess(const Context& ctx,
                                              const CreateSigningProcessRequest& request) const override;
  Result<SigningProcessList> ListSigningProcesses(const Context& ctx,
                                                  const ListSigningProcessParams& params) const override;
  Result<SigningProcess> GetSigningProcess(const Context& ctx, std::string_view process_id) const override;
  Status CancelSigningProcess(const Context& ctx, std::string_view process_id, std::string_view note) const override;
  Result<std::unique_ptr<ReadCloser>> DownloadEvidence(const Context& ctx, std::string_view identity_id) const override;
  Result<std::vector<Identity>> GetFileIdentities(const Context& ctx, std::string_view file_id) const override;
  Result<Identity> VerifyIdentity(const Context& ctx, const Identity& identity) const override;
  Result<Identity> GetIdentity(const Context& ctx, std::string_view identity_id) const override;
  Result<StatusForSigningResponses> CheckQES(const Context& ctx, const CheckQESRequest& request) const override;

  // Electronic prescriptions (prescriptions.cpp).
  Result<std::vector<PublicKey>> FetchERxKeys(const Context& ctx, std::string_view unused) const override;
  Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const override;
  Result<PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx,
                                                     std::string_view prescription_id) const override;
  Result<PrescriptionSignature> SignERx(const Context& ctx, std::string_view unused, std::string_view hash,
                                        std::string_view prescription_id) const override;
  Status CancelERx(const Context& ctx, std::string_view version, std::string_view prescription_id,
                   std::string_view event_id, bool main) const override;
  Status RevokeERx(const Context& ctx, std::string_view unused, std::string_view prescription_id,
                   std::string_view version, bool main) const override;
  Status DispenseERx(const Context& ctx, std::string_view unused, std::string_view prescription_id,
                     std::string_view version, const std::optional<Dispenses>& dispenses, bool force) const override;
  Status LockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                 std::string_view reason) const override;
  Status UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                   std::string_view reason) const override;

  // Claims and organisation settings (claims_settings.cpp).
  Result<std::vector<api::ClaimMetadata>> ClaimMetadata(const Context& ctx) const override;
  // Escapes claim_id into a single path segment, so callers pass the raw identifier; one escaped
  // beforehand would be escaped twice.
  Result<nlohmann::json> Claim(const Context& ctx, std::string_view claim_id) const override;
  // Stricter than GetOrgReminder about the answer: it asks the decoder for the whole text, while
  // the other keeps the decoder's default extent.
  Result<EntitySettings> GetSetting(const Context& ctx) const override;
  Result<std::optional<OrgReminderSetting>> GetOrgReminder(const Context& ctx, std::string_view org_id) const override;
  // Posts the reminder entry alone, without reading the organisation's other settings first.
  Status SetOrgReminder(const Context& ctx, std::string_view org_id, const OrgReminderSetting& setting) const override;

  // The base URL of the prescription reads chosen by UsingAuthMethod; empty otherwise.
  const std::string& DestinationURL() const { return destinationURL; }

 private:
  // Being const, it can't keep the exchanged token in this client. The value takes effect only
  // when the caller puts it into a new client, as AuthHeader or through WithAuthToken.
  Result<std::string> handleTokenExchange(const Context& ctx, const std::vector<std::string>& pieces,
                                          const std::string& token) const;
  // The shared creation step of the signature-request creations (signature_requests.cpp).
  Result<SignatureRequest> request(const Context& ctx, bool vellumark, std::string_view team_space_id,
                                   const SignatureRequests& body) const;

  // Paths such as "/claim" are appended as they are, so the base should not end in a slash: a
  // trailing one would give "//claim". Together with jevBaseURL it also forms the list of origins
  // that may receive the Authorization.
  std::string baseURL;
  // Becomes the destination for a non-zero target of UsingAuthMethod.
  std::string jevBaseURL;
  // Not set by the constructor, so it stays empty on a client straight from NewClient or
  // WithAuthToken.
  std::string destinationURL;
  // Follows redirects and carries the Authorization to the two API bases. This is the only one of
  // the three that can forward the caller's address.
  std::shared_ptr<const http::Client> client;
  // Hands a redirect answer back to the caller, and its Authorization may also go to the
  // short-link bases.
  std::shared_ptr<const http::Client> noRedirectClient;
  // Built with an empty Authorization and no origins, for requests that must not carry the
  // service's credentials.
  std::shared_ptr<const http::Client> noAuthClient;
  // Already built into the three HTTP clients; the member is kept so that WithAuthToken can pass
  // it on. Changing it later would not alter requests of this client.
  std::chrono::milliseconds timeout{0};
  // Read during construction to decide on the wrapping of the main transport, then kept for
  // WithAuthToken.
  bool forwardClientIP = false;
  // HasAuthHeader answers from this member, but requests use the copy inside the transports.
  // Assigning it on a copied client would make the two disagree, which is why WithAuthToken
  // rebuilds instead.
  std::string authHeader;
  // This and the next four members take no part in building the HTTP clients. WithAuthToken passes
  // them on, so a derived client keeps the same token-exchange settings.
  std::string tenant;
  std::string defaultTokenIssuer;
  std::string clientID;
  std::string clientSecret;
  std::string keycloakURL;
  std::string user_agent_;
  // The constructor replaces the 0 with the value from ClientParams. It is separate from
  // http::kMaxRecordBytes, the bound given to all three HTTP clients.
  std::uint64_t max_document_bytes_ = 0;
  // Widens the origins of noRedirectClient alone; the main client's Authorization stays limited to
  // the API bases.
  std::vector<std::string> short_link_bases_;
};

}  // namespace norvanta::api
