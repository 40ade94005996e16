// DownloadEvidences and DownloadOneShotEvidences of the Service.
#include "operations/downloads/evidence.hpp"

#include <atomic>

#include "operations/downloads/request_links.hpp"
#include "operations/downloads/zip_archive.hpp"
#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations {

// DownloadEvidences returns it bare, without the code and trace context that EvidenceError adds,
// so errors::Is can match it directly.
const Err ErrNoEvidenceFound = Err::New("no evidence found");

namespace {

// Starts off, so the real download runs until SetEvidenceDownloadMock turns the switch on.
std::atomic<bool> evidence_mock{false};

// The largest evidence file read into the archive (the API client bounds its body too).
constexpr std::size_t kMaxEvidenceFileBytes = std::size_t{256} << 20;

// Gives the errors built here the trace context of `ctx`. `cause` stays empty when the failure
// starts in this code, such as a link that does not parse; `code` may be empty too, as
// DownloadOneShotEvidences passes it.
Err EvidenceError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

// The link without its fragment, which must parse as a request URI.
Result<std::string> BareRequestLink(const Context& ctx, std::string_view link) {
  // The fragment goes first, so a link that is nothing but a fragment, such as "#k", becomes empty
  // here and is then refused by isValidURL.
  std::string bare = removeURLFragment(link);
  if (!isValidURL(bare)) {
    return Fail(EvidenceError(ctx, errors::codes::kInvalidRequestURL, "Unable to parse request URL"));
  }
  return bare;
}

// Reads a body whole, within the bound, and closes it on every way out.
Result<std::string> ReadEvidenceBody(api::ReadCloser& body) {
  auto content = api::ReadAll(body);
  // Closed before either result is looked at, so a failed read still closes the body. When both
  // fail, the read error is the one reported.
  auto closed = body.Close();
  if (!content) return Fail(content.error());
  // The bound is 256 * 1048576 = 268435456 bytes: a file of exactly that size passes, one byte
  // more fails.
  if (content->size() > kMaxEvidenceFileBytes) {
    return Fail("evidence file larger than " + std::to_string(kMaxEvidenceFileBytes) + " bytes");
  }
  if (!closed) return Fail(closed.error());
  return content;
}

// Appends one identity's evidence file to the archive, named after its UID.
Status addEvidence(const Context& ctx, const api::Client& client, ZipArchive& archive, const api::Identity& identity) {
  auto body = client.DownloadEvidence(ctx, identity.UID);
  if (!body) {
    // A 404 gets a code of its own, so a caller can tell missing evidence from the other API
    // failures, which HandleAPIError translates.
    if (errors::GetStatusCodeFromError(body.error()) == 404) {
      return Fail(EvidenceError(ctx, errors::codes::kMissingSigningEvidence, "Error signing evidence was not found",
                                body.error()));
    }
    return Fail(errors::HandleAPIError(ctx, body.error()));
  }
  logs::Debug(ctx, "Fetched evidence for identity", {{"identity_id", identity.UID}});
  // The whole file is read before its entry is added, so a broken download adds nothing.
  auto content = ReadEvidenceBody(**body);
  if (!content) {
    return Fail(EvidenceError(ctx, errors::codes::kUnknownError, "Unable to write evidence file", content.error()));
  }
  // The UID comes from the API and may hold path separators: "a/b" gives "b", while ".." or "a/"
  // gives an empty name and falls back to "identity". Two such fallbacks do not collide, because
  // Add names the second one "identity (2).zip".
  std::string name = SafeBaseName(identity.UID);
  if (name.empty()) name = "identity";
  if (auto added = archive.Add(name + ".zip", std::move(*content)); !added) {
    return Fail(EvidenceError(ctx, errors::codes::kUnknownError, "Unable to create evidence file", added.error()));
  }
  return {};
}

}  // namespace

// The release store pairs with the acquire load below: a thread that sees the switch on also sees
// what the setting thread wrote before it.
void SetEvidenceDownloadMock(bool on) { evidence_mock.store(on, std::memory_order_release); }
bool EvidenceDownloadMock() { return evidence_mock.load(std::memory_order_acquire); }

bool hasEvidence(const api::Identity& identity) {
  return identity.Status == "ready-to-sign" || identity.Status == "verified";
}

// The qualifier is needed: inside the class the plain name finds this member first, and the call
// would recurse without end.
Result<bool> Service::IsOneShotURL(std::string_view link) const { return operations::IsOneShotURL(link); }

// Narrows the link down step by step: signer token, file identifiers, identities of those files,
// identities that hold evidence, then one archive entry for each one fetched. A failure before the
// loop ends the call; inside the loop it costs only that identity, as long as another one
// succeeds.
Result<std::unique_ptr<api::ReadCloser>> Service::DownloadEvidences(const Context& ctx,
                                                                    const api::DownloadEvidenceRequest& request) const {
  // Tested before the link is read, so the mock answers even for a link that would not parse.
  if (EvidenceDownloadMock()) {
    logs::Info(ctx, "Returning mock evidence");
    return api::NewBytesReadCloser(SampleEvidenceArchive());
  }
  auto bare = NV_TRY(BareRequestLink(ctx, request.SignatureRequestURL));
  auto token = getSignerToken(bare);
  if (!token) {
    return Fail(EvidenceError(ctx, errors::codes::kInvalidRequestURL, "Unable to extract signer token from request URL",
                              token.error()));
  }
  std::shared_ptr<const api::Client> client = apiClient();
  // The link's token is only a fallback: a client that already has an authorization header keeps
  // it, and an empty token leaves the client as it is. Only the local pointer changes here.
  if (!token->empty() && !client->HasAuthHeader()) client = client->WithAuthToken("Bearer " + *token);

  logs::Info(ctx, "fetching document");
  // Takes the link with its fragment, not `bare`, because getFileIDs hands the whole link on when
  // it names a signature request.
  auto file_ids = getFileIDs(ctx, *nvtaV2Client(), request.SignatureRequestURL);
  if (!file_ids) {
    return Fail(EvidenceError(ctx, errors::codes::kInvalidRequestURL, "Unable to extract signer token from request URL",
                              file_ids.error()));
  }
  logs::Info(ctx, "fetching user identities");
  auto identities = getIdentitiesByFileIDs(ctx, *file_ids, *client);
  if (!identities) {
    return Fail(EvidenceError(ctx, errors::codes::kUnknownError, "Unable to fetch identities", identities.error()));
  }
  std::vector<api::Identity> holding;
  for (auto& identity : *identities) {
    // Moves the identity out, so `identities` must not be read after this loop.
    if (hasEvidence(identity)) holding.push_back(std::move(identity));
  }
  // This exit also protects the failure count below: with nothing in `holding`, 0 == 0 would
  // return an empty `last_failure`.
  if (holding.empty()) return Fail(ErrNoEvidenceFound);
  logs::Info(ctx, "got user identities holding evidence",
             {{"identities_count", static_cast<std::int64_t>(holding.size())}});

  // With kNone, Finish sets the entry times to zero, so the archive does not show when it was
  // made.
  ZipArchive archive(ZipArchive::EntryTimes::kNone);
  Err last_failure;
  std::size_t failures = 0;
  for (const auto& identity : holding) {
    logs::Info(ctx, "Fetching evidence for identity", {{"identity_id", identity.UID}});
    // A failed identity is logged and passed over. With three holding evidence and AllIdentities
    // off, a failure on the first moves on to the second, and a success there ends the loop with
    // one entry.
    if (auto added = addEvidence(ctx, *client, archive, identity); !added) {
      logs::Failure(ctx, added.error(), "could not add evidence for identity", {{"error", added.error()}});
      last_failure = added.error();
      ++failures;
      continue;
    }
    if (!request.AllIdentities) break;
  }
  // Only a complete failure is returned, as the last error seen; a partial one shows in the log
  // alone.
  if (failures == holding.size()) return Fail(last_failure);
  auto bytes = archive.Finish();
  if (!bytes)
    return Fail(EvidenceError(ctx, errors::codes::kUnknownError, "Unable to finalize zip file", bytes.error()));
  return api::NewBytesReadCloser(std::move(*bytes));
}

// Builds no archive: it looks up the process named by the link and returns the client's download
// of that process's evidences URL. Neither the mock switch nor a signer token plays a part.
Result<std::unique_ptr<api::ReadCloser>> Service::DownloadOneShotEvidences(const Context& ctx,
                                                                           std::string_view link) const {
  auto bare = NV_TRY(BareRequestLink(ctx, link));
  auto process_id = getProcessID(bare);
  if (!process_id) {
    return Fail(EvidenceError(ctx, errors::codes::kInvalidRequestURL, "Unable to extract process id from request URL",
                              process_id.error()));
  }
  auto process = oneshotClient()->GetProcess(ctx, *process_id);
  if (!process) return Fail(EvidenceError(ctx, "", "Unable to get Process", process.error()));
  // Refers into `process`, which has to stay alive until the download call below has used it.
  const std::string& evidences = process->Process.Output.EvidencesURL;
  if (evidences.empty()) return Fail(EvidenceError(ctx, "", "Unable to get EvidencesURL"));
  return oneshotClient()->DownloadEvidences(ctx, evidences);
}

}  // namespace norvanta::operations
