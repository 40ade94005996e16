#pragma once
// The typed client of the service's HTTP API.
//
// `Client` is one interface; its operations are implemented by `defaultClient` (default_client.hpp)
// in one source file per area of the API (account, authentication, files, signature requests,
// ...). To add an operation: declare it here and in defaultClient, and implement it in its
// area's file, following the calling convention of call.hpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/account.hpp"
#include "platform/api/claims_settings_records.hpp"
#include "platform/api/file_records.hpp"
#include "platform/api/prescription_records.hpp"
#include "platform/api/read_closer.hpp"
#include "platform/api/signature_request_records.hpp"
#include "platform/api/signing_process_records.hpp"
#include "platform/config/config.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {
class ByteAllowance;
}  // namespace norvanta::memory

namespace norvanta::api {

// Parameters of NewClient, ResolveAuthHeader and LoginAndCreateClient.
struct ClientParams {
  std::string BaseURL;             // base URL of the service API
  std::string JEVBaseURL;          // second API base (QAX-authenticated prescription calls)
  std::string KeycloakURL;         // identity server (token exchange)
  std::string AuthHeader;          // the complete Authorization value, possibly empty
  std::string AuthParams;          // Authorization-Params; read only by ResolveAuthHeader
  std::string Tenant;              // realm of the token exchange
  std::string DefaultTokenIssuer;  // default subject issuer of the token exchange
  std::string ClientID;            // default client id of the token exchange
  std::string ClientSecret;        // default client secret of the token exchange
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};
  bool ForwardClientIP = false;  // send the caller's address in X-Forwarded-For
  std::string UserAgent;         // User-Agent of every request (config::GetUserAgent)
  // The largest document FetchDocument reads (config::Config::MaxDocumentBytes).
  std::uint64_t MaxDocumentBytes = config::kDefaultMaxDocumentBytes;
  // The short-link service's bases (config::ShortLinkBases): short-link look-ups send the
  // configured Authorization there as well as to the API bases.
  std::vector<std::string> ShortLinkBases;
};

// Selects the base of the prescription reads: 0 the main API base, any other value the second.
using ERxAuthTarget = std::uint8_t;

// The account lookups alone.
class UserClient {
 public:
  virtual ~UserClient() = default;
  virtual Result<std::vector<Identity>> GetIdentities(const Context& ctx) const = 0;
  virtual Result<api::User> User(const Context& ctx) const = 0;
};

class Client : public UserClient {
 public:
  // Account, configuration and health.
  virtual Result<api::Config> Config(const Context& ctx) const = 0;
  // A list that fails to decode comes with the failure, as a HealthDecodeError.
  virtual Result<std::vector<HealthStatus>> Health(const Context& ctx) const = 0;
  virtual Result<std::string> Ping(const Context& ctx) const = 0;

  // Authentication: the Authorization value that `params` ("api-key;..." or
  // "token-exchange;...") make of `authorization` ("Bearer <token>").
  virtual Result<std::string> Login(const Context& ctx, std::string_view params,
                                    std::string_view authorization) const = 0;

  // Derived clients and settings.
  virtual bool HasAuthHeader() const = 0;
  virtual std::shared_ptr<Client> UsingAuthMethod(ERxAuthTarget target) const = 0;
  virtual std::shared_ptr<Client> WithAuthToken(std::string_view authorization) const = 0;

  // Files, registration and documents.
  virtual Result<RegisterResponse> Register(const Context& ctx, const RegisterRequest& request) const = 0;
  virtual Result<SolicitationResponse> Solicitation(const Context& ctx, std::string_view request_id) const = 0;
  virtual Status Revoke(const Context& ctx, const api::File& file) const = 0;
  // std::nullopt when the service answers null.
  virtual Result<std::optional<api::File>> File(const Context& ctx, std::string_view file_id) const = 0;
  virtual Status CreateFile(const Context& ctx, const std::vector<CreateFileParams>& files) const = 0;
  virtual Status DeleteFileAccess(const Context& ctx, std::string_view file_id) const = 0;
  virtual Result<SignXAdESResponse> SignXAdES(const Context& ctx, const std::vector<SignXAdESFile>& files) const = 0;
  // GET of an absolute storage URL without Authorization.
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, std::string_view url) const = 0;
  // The document link a short link stands for (the short link itself when it names none).
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view short_link) const = 0;
  virtual Result<bool> ShortenerExists(const Context& ctx, std::string_view id) const = 0;

  // Signature requests.
  virtual Result<SignatureRequest> CreateSignatureRequestReturningToken(
      const Context& ctx, const CreateSignatureRequestParams& params) const = 0;
  virtual Result<SignatureRequest> CreateSignatureRequestSendingEmail(
      const Context& ctx, const CreateSignatureRequestParams& params) const = 0;
  virtual Status EditSignatureRequest(const Context& ctx, std::string_view request_id,
                                      const IdentityData& identity) const = 0;
  virtual Status SendReminder(const Context& ctx, std::string_view request_id, std::string_view message) const = 0;
  virtual Status AddFiles(const Context& ctx, std::string_view request_id,
                          const std::vector<NewSignatureRequestFile>& files) const = 0;
  virtual Status DeleteAllSignatureRequests(const Context& ctx, std::string_view file_id,
                                            std::string_view note) const = 0;
  virtual Status DeleteSignatureRequests(const Context& ctx, std::string_view file_id, std::string_view signer_uid,
                                         std::string_view note) const = 0;
  virtual Status ConfirmDeclineSignatureRequest(const Context& ctx, std::string_view request_id,
                                                const std::vector<std::string>& file_ids) const = 0;
  virtual Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const Context& ctx,
                                                                              std::string_view file_id) const = 0;
  virtual Result<SignatureRequestResponse> GetSignatureRequest(const Context& ctx,
                                                               std::string_view request_id) const = 0;
  virtual Result<std::vector<Comment>> GetSRComments(const Context& ctx, std::string_view request_id) const = 0;
  virtual Result<std::vector<Comment>> GetComments(const Context& ctx, std::string_view process_id) const = 0;
  // Not offered by the service: fails with "not implemented yet".
  virtual Result<std::unique_ptr<ReadCloser>> DownloadEvidencesBySignatureRequestURL(
      const Context& ctx, const DownloadEvidenceRequest& request) const = 0;

  // Signing processes and identity verification.
  virtual Result<SigningProcess> CreateSigningProcess(const Context& ctx,
                                                      const CreateSigningProcessRequest& request) const = 0;
  virtual Result<SigningProcessList> ListSigningProcesses(const Context& ctx,
                                                          const ListSigningProcessParams& params) const = 0;
  virtual Result<SigningProcess> GetSigningProcess(const Context& ctx, std::string_view process_id) const = 0;
  virtual Status CancelSigningProcess(const Context& ctx, std::string_view process_id, std::string_view note) const = 0;
  // The evidence archive of an identity; the caller closes it.
  virtual Result<std::unique_ptr<ReadCloser>> DownloadEvidence(const Context& ctx,
                                                               std::string_view identity_id) const = 0;
  virtual Result<std::vector<Identity>> GetFileIdentities(const Context& ctx, std::string_view file_id) const = 0;
  virtual Result<Identity> VerifyIdentity(const Context& ctx, const Identity& identity) const = 0;
  virtual Result<Identity> GetIdentity(const Context& ctx, std::string_view identity_id) const = 0;
  virtual Result<StatusForSigningResponses> CheckQES(const Context& ctx, const CheckQESRequest& request) const = 0;

  // Electronic prescriptions. `main` chooses the main API base (true) or the second base.
  virtual Result<std::vector<PublicKey>> FetchERxKeys(const Context& ctx, std::string_view unused) const = 0;
  virtual Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context& ctx) const = 0;
  // Reads from the base chosen by UsingAuthMethod.
  virtual Result<PrescriptionDetail> FetchPrescriptionDetail(const Context& ctx,
                                                             std::string_view prescription_id) const = 0;
  virtual Result<PrescriptionSignature> SignERx(const Context& ctx, std::string_view unused, std::string_view hash,
                                                std::string_view prescription_id) const = 0;
  virtual Status CancelERx(const Context& ctx, std::string_view version, std::string_view prescription_id,
                           std::string_view event_id, bool main) const = 0;
  virtual Status RevokeERx(const Context& ctx, std::string_view unused, std::string_view prescription_id,
                           std::string_view version, bool main) const = 0;
  virtual Status DispenseERx(const Context& ctx, std::string_view unused, std::string_view prescription_id,
                             std::string_view version, const std::optional<Dispenses>& dispenses, bool force) const = 0;
  virtual Status LockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                         std::string_view reason) const = 0;
  virtual Status UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                           std::string_view reason) const = 0;

  // Claims and organisation settings.
  virtual Result<std::vector<api::ClaimMetadata>> ClaimMetadata(const Context& ctx) const = 0;
  // The claim document as a JSON object (see claim::Claim::FromJSON).
  virtual Result<nlohmann::json> Claim(const Context& ctx, std::string_view claim_id) const = 0;
  virtual Result<EntitySettings> GetSetting(const Context& ctx) const = 0;
  // std::nullopt when the organisation has no valid reminder policy.
  virtual Result<std::optional<OrgReminderSetting>> GetOrgReminder(const Context& ctx,
                                                                   std::string_view org_id) const = 0;
  virtual Status SetOrgReminder(const Context& ctx, std::string_view org_id,
                                const OrgReminderSetting& setting) const = 0;
};

// A client with three HTTP clients: the authenticated one (forwarding the caller's address when
// asked), one that returns redirect answers instead of following them, and one without an
// Authorization of its own. The configured Authorization only goes to BaseURL and JEVBaseURL.
std::shared_ptr<Client> NewClient(const ClientParams& params);

// The Authorization value to use: AuthHeader unchanged when AuthParams is empty, else the
// result of Login.
Result<std::string> ResolveAuthHeader(const Context& ctx, const ClientParams& params);

// The access token of the identity server's token-exchange answer; an answer without one fails.
// What decoding holds counts against `room` when given.
Result<std::string> DecodeTokenExchangeResponse(std::string_view body, memory::ByteAllowance* room = nullptr);
// NewClient with the resolved Authorization value.
Result<std::shared_ptr<Client>> LoginAndCreateClient(const Context& ctx, ClientParams params);

// Account lookups over the service API (an apiUserClient) whose requests carry `user_agent`.
std::shared_ptr<UserClient> NewAPIUserClient(std::string base_url, std::string jev_base_url, std::string authorization,
                                             std::chrono::milliseconds timeout, std::string user_agent);

// Offline account lookups that answer from the environment record (a defaultValueUserClient):
// the account holds only default features and an empty theme, and no identities.
std::shared_ptr<UserClient> NewDefaultValueUserClient(config::Config config);

}  // namespace norvanta::api
