/*
 * Signs documents through a workflow session: it posts them to the session's "/signature" URL and
 * polls that same URL until the signing step is done. Session answers have their own JSON shape,
 * which is read into the private records below and converted to the model::FileSignResponse that
 * the shared polling loop judges. Sign and status requests go out on httpClient, while the other
 * document calls are passed on to defaultClient_, built for the same base URL. GetFilesSignatures
 * is passed on too, but turns one kind of error into an empty answer.
 */
#include "platform/docapi/workflow_session_client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/api/norvanta_transport.hpp"
#include "platform/docapi/request.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::docapi {

namespace {

// Applies to httpClient, so to the sign and status requests and not to the calls passed on to
// defaultClient_.
constexpr auto kSessionTimeout = std::chrono::seconds(20);
// Compared exactly, so another spelling or case of the algorithm name counts as unsupported.
constexpr std::string_view kSHA512 = "SHA-512";

using json::Field;
using model::Json;

// One document of a session sign request. The service declares "sha512" as "0x" and 128 hex
// digits, "filename" as 1 to 150 characters and "url" as 1 to 256; they are sent unchecked.
struct PostSignatureRequest {
  std::string Sha512;
  std::string Filename;
  std::string URL;
};

// The part of a session answer that decides the polling: ResponseOf copies Status, RequestID and
// ConsentURL into the common answer, while ResponseID stays behind.
struct StepState {
  std::string Status;  // "success", "pending", else failed
  std::string RequestID;
  std::string ResponseID;
  std::string ConsentURL;
};

struct SignStep {
  std::string Name;
  StepState State;
};

struct Signature {
  std::string Sha512;  // the signed hash
  std::string Value;   // the signature value
};

// Its Signatures are copied by signatureResponse. The status that callers see is the one of the
// step, not the one held here.
struct SignatureResponse {
  std::string Status;
  std::vector<Signature> Signatures;
};

// The body of both the POST and the GET of "/signature"; Step says how far the signing is and
// Response carries its result.
struct SessionResponse {
  SignStep Step;
  SignatureResponse Response;
};

constexpr auto kPostSignatureRequest =
    json::Describe("postSignatureRequest", Field(&PostSignatureRequest::Sha512, "sha512"),
                   Field(&PostSignatureRequest::Filename, "filename"), Field(&PostSignatureRequest::URL, "url"));

// "signing_documents" is not used by the client.
constexpr auto kStepState =
    json::Describe("stepState", Field(&StepState::Status, "status"), Field(&StepState::RequestID, "request_id"),
                   Field(&StepState::ResponseID, "response_id"), Field(&StepState::ConsentURL, "consent_url"));

constexpr auto kSignStep = json::Describe("signStep", Field(&SignStep::Name, "name"), Field(&SignStep::State, "state"));

constexpr auto kSignature =
    json::Describe("signature", Field(&Signature::Sha512, "sha512"), Field(&Signature::Value, "value"));

constexpr auto kSignatureResponse = json::Describe("signatureResponse", Field(&SignatureResponse::Status, "status"),
                                                   Field(&SignatureResponse::Signatures, "signatures"));

constexpr auto kSessionResponse = json::Describe("sessionResponse", Field(&SessionResponse::Step, "step"),
                                                 Field(&SessionResponse::Response, "response"));

// These overloads stand in the unnamed namespace next to their records, so the session's JSON
// shape stays out of the shared model.
Json ToJson(const PostSignatureRequest& v) { return json::Write(v, kPostSignatureRequest); }
Status FromJson(const Json& v, StepState& out) { return json::Read(v, out, kStepState); }
Status FromJson(const Json& v, SignStep& out) { return json::Read(v, out, kSignStep); }
Status FromJson(const Json& v, Signature& out) { return json::Read(v, out, kSignature); }
Status FromJson(const Json& v, SignatureResponse& out) { return json::Read(v, out, kSignatureResponse); }
Status FromJson(const Json& v, SessionResponse& out) { return json::Read(v, out, kSessionResponse); }

// The session's SHA-512 of a document: the last "SHA-512" entry of its hashes, else its hash.
std::string Sha512Of(const Context& ctx, const model::FileSignRequest& r) {
  std::string sha;
  for (const auto& h : r.Hashes) {
    if (h.Algorithm == kSHA512) {
      sha = h.Value;
    } else {
      logs::Warn(ctx, "unsupported Hash Algorithm", {{"hash_algorithm", h.Algorithm}});
    }
  }
  // With Hash "0x3" and the entries SHA-256 "0x1" and SHA-512 "0x2" the result is "0x2", with one
  // warning for SHA-256. The fallback to Hash also applies when the last SHA-512 entry is empty,
  // and the algorithm of Hash is not checked.
  return sha.empty() ? r.Hash : sha;
}

// SignURL and Signatures stay empty: a session step has no signing link, and signatureResponse
// adds the signatures afterwards.
model::FileSignResponse ResponseOf(const StepState& state) {
  model::FileSignResponse out;
  out.RequestID = state.RequestID;
  out.Status = state.Status;
  out.ConsentURL = state.ConsentURL;
  return out;
}

}  // namespace

// Tells a session's base URL from other base URLs by its path alone; a "/session/" in the query or
// fragment does not count, and a URL that cannot be parsed gives false.
bool isWorkflowSessionBaseURL(std::string_view url) {
  auto parsed = urls::ParseURL(url);
  if (!parsed) return false;
  // "(/[^/]+)*/session/[^/]+" anywhere in the path: "/session/" and one character that is not "/".
  constexpr std::string_view kMarker = "/session/";
  const std::string& path = parsed->path;
  // In "/a/session/x" the marker is found at 2 and the character at 11 is "x", so the answer is
  // true. "/session/" ends right after the marker and gives false. In "/session//session/x" the
  // first hit is followed by a slash, so the search moves on and succeeds at 9.
  for (size_t at = path.find(kMarker); at != std::string::npos; at = path.find(kMarker, at + 1)) {
    size_t next = at + kMarker.size();
    if (next < path.size() && path[next] != '/') return true;
  }
  return false;
}

// defaultClient_ is given the parameters that the later initializers move from, so it has to be
// initialized before them. That order follows the declarations in the class, not this list, which
// matters when members are rearranged.
workflowSessionClient::workflowSessionClient(std::shared_ptr<authentication::Client> keycloak, std::string session_url,
                                             std::string authorization, ClientOptions opts)
    : defaultClient_(keycloak, session_url, authorization, opts),
      sessionBaseURL(std::move(session_url)),
      keycloakClient(std::move(keycloak)),
      options_(std::move(opts)) {
  // Runs in the body because it needs sessionBaseURL and options_, and reads these members since
  // session_url and opts have been moved from by now. The authorization was not moved and is still
  // usable.
  httpClient = std::make_shared<http::Client>(
      http::ClientOptions{api::NewNorvantaTransport(options_.UserAgent, authorization, {sessionBaseURL}),
                          kSessionTimeout, http::RedirectPolicy::kFollow, http::kMaxRecordBytes});
}

// Hands the client out as the shared Client interface, so callers need not know which kind they
// hold.
std::shared_ptr<Client> newWorkflowSessionClient(std::shared_ptr<authentication::Client> keycloak,
                                                 std::string session_url, std::string authorization,
                                                 ClientOptions options) {
  return std::make_shared<workflowSessionClient>(std::move(keycloak), std::move(session_url), std::move(authorization),
                                                 std::move(options));
}

// This and the following plain forwards add no logging and no error mapping, so their results are
// exactly those of defaultClient_.
Result<model::AcquireLockResponse> workflowSessionClient::AcquireDocumentLock(const Context& ctx,
                                                                              std::string_view bucket,
                                                                              std::string_view document_id,
                                                                              bool skip_lock) const {
  return defaultClient_.AcquireDocumentLock(ctx, bucket, document_id, skip_lock);
}

Result<FetchedDocument> workflowSessionClient::FetchDocument(const Context& ctx, std::string_view url,
                                                             std::string_view key_hash) const {
  return defaultClient_.FetchDocument(ctx, url, key_hash);
}

Result<FetchedDocument> workflowSessionClient::StreamDocument(const Context& ctx, std::string_view url,
                                                              std::string_view key_hash,
                                                              const http::BodySink& sink) const {
  return defaultClient_.StreamDocument(ctx, url, key_hash, sink);
}

std::string workflowSessionClient::GetApiBase() const { return defaultClient_.GetApiBase(); }

bool workflowSessionClient::HasAuthHeader() const { return defaultClient_.HasAuthHeader(); }

Result<model::SignatureRequestResponse> workflowSessionClient::GetSignatureRequest(const Context& ctx,
                                                                                   std::string_view id) const {
  return defaultClient_.GetSignatureRequest(ctx, id);
}

Result<std::vector<model::SignatureRequestResponse>> workflowSessionClient::ListFileSignatureRequests(
    const Context& ctx, std::string_view file_id) const {
  return defaultClient_.ListFileSignatureRequests(ctx, file_id);
}

Status workflowSessionClient::ShortenerPut(const Context& ctx, std::string_view identifier,
                                           std::string_view file_url) const {
  return defaultClient_.ShortenerPut(ctx, identifier, file_url);
}

Result<std::string> workflowSessionClient::StoragePut(const Context& ctx,
                                                      std::shared_ptr<http::BodySource> data) const {
  return defaultClient_.StoragePut(ctx, std::move(data));
}

Result<std::string> workflowSessionClient::TryResolveShortenedDocumentURL(const Context& ctx,
                                                                          std::string_view url) const {
  return defaultClient_.TryResolveShortenedDocumentURL(ctx, url);
}

Result<std::string> workflowSessionClient::TryResolveShortenedURL(const Context& ctx, std::string_view url) const {
  return defaultClient_.TryResolveShortenedURL(ctx, url);
}

Result<model::User> workflowSessionClient::User(const Context& ctx) const { return defaultClient_.User(ctx); }

// Goes through NewClient with the session's URL instead of constructing this class directly. The
// current client keeps its own authorization, and the new one shares its keycloakClient.
std::shared_ptr<Client> workflowSessionClient::WithAuthToken(std::string_view authorization) const {
  return NewClient(keycloakClient, sessionBaseURL, std::string(authorization), options_);
}

// Callers cannot tell a status of 400 from a session without signatures: both give a successful
// answer with an empty list. Every other failure is logged and returned unchanged.
Result<model::GetSignaturesResponse> workflowSessionClient::GetFilesSignatures(
    const Context& ctx, const std::vector<std::string>& file_i_ds) const {
  auto answer = defaultClient_.GetFilesSignatures(ctx, file_i_ds);
  if (answer) return answer;
  // Gives nothing for an error that is not an API error, such as a failed connection; such errors
  // take the path of the final log line.
  auto api_error = errors::GetApiError(answer.error());
  if (api_error && api_error->StatusCode == 400) {
    // The identifiers are logged in two forms, as text like "[a b]" and as a JSON array.
    logs::Warn(ctx, "Workflow session returned no signatures for the given file IDs.",
               {{"response", *api_error},
                {"file_ids", logs::Value::Any(fmt::format("[{}]", fmt::join(file_i_ds, " ")), Json(file_i_ds))}});
    return model::GetSignaturesResponse{};
  }
  logs::Error(ctx, "Workflow session returned an error.", {{"error", answer.error()}});
  return answer;
}

// Registers the documents and returns the state of the step as the first answer, to be passed to
// PollSignatureResponse. An empty request list is sent as an empty array.
Result<model::FileSignResponse> workflowSessionClient::FileSignRequest(
    const Context& ctx, const std::vector<model::FileSignRequest>& requests, const FileSignRequestOptions&) const {
  auto rctx = NV_TRY(tracing::UpdateTraceContext(ctx));

  Json list = Json::array();
  // Of each document only the hash, the name and the URL are sent; its identifiers, signing time
  // and collection are dropped. Sha512Of gets rctx so that its warnings carry the trace of this
  // request.
  for (const auto& r : requests) list.push_back(ToJson(PostSignatureRequest{Sha512Of(rctx, r), r.Name, r.URL}));
  // The session takes no options: no query, no signer-token or OTP header.
  auto request = NV_TRY(api::calls::NewJsonRequest(rctx, "POST", sessionBaseURL + "/signature", list));

  auto response = NV_TRY(detail::Exchange(rctx, *httpClient, std::move(request)));
  // The whole body is the one answer: text after it is an error.
  auto session = json::DecodeStrict<SessionResponse>(response.body, memory::AllowanceOf(rctx));
  // Handled by hand instead of with NV_TRY so that the decoding failure is logged before it is
  // returned.
  if (!session) {
    logs::Error(rctx, "unable to register document", {{"error", session.error()}});
    return Fail(session.error());
  }
  return ResponseOf(session->Step.State);
}

// The request identifier is ignored because the session's URL already names the one thing to ask
// for. In the polling the identifier serves only the log lines and the timeout message.
Result<model::FileSignResponse> workflowSessionClient::signatureResponse(const Context& ctx, const std::string&) const {
  auto session = NV_TRY(detail::GetRecord<SessionResponse>(ctx, *httpClient, sessionBaseURL + "/signature"));

  model::FileSignResponse out = ResponseOf(session.Step.State);
  // The hash and the value keep their order in the pair. Values that are still empty are copied as
  // well, since the polling loop relies on seeing them to keep waiting.
  for (const auto& s : session.Response.Signatures) {
    out.Signatures.push_back(model::SolicitationResponseSignature{s.Sha512, s.Value});
  }
  return out;
}

// A first answer of "success" is returned as it is, without asking the session again; any other
// one needs a request identifier, even though the status URL does not contain it.
Result<model::FileSignResponse> workflowSessionClient::PollSignatureResponse(const Context& ctx,
                                                                             const model::FileSignResponse& first,
                                                                             const FileStatusHandler& handler) const {
  if (first.Status == "success") {
    logs::Info(ctx, "successful response from sign endpoint, no polling needed");
    return first;
  }
  if (first.RequestID.empty()) return Fail(detail::MissingRequestID(ctx));

  logs::Info(ctx, "got request id, trying to poll it", {{"request_id", first.RequestID}});
  detail::PollSteps steps;
  steps.status = [this](const Context& c, const std::string& id) { return signatureResponse(c, id); };
  steps.beforeStatus = [](const Context& c, const std::string& id) {
    logs::Debug(c, "Polling signature request", {{"request_id", id}});
  };
  steps.afterStatus = [](const Context& c, const std::string& id, const std::string& status) {
    logs::Info(c, "Polling of request %s, got status", {{"request_id,", id}, {"result_status", status}});
  };
  // The wait is the 120 s limit in all cases, as a session answer carries no SignURL that could
  // call for a longer one. The timing is the one of defaultClient_, so both kinds of client poll
  // at the same pace.
  return detail::PollUntilDone(ctx, first.RequestID, handler, defaultClient_.pollPeriod(), detail::kMaxPollWait, steps);
}

}  // namespace norvanta::docapi
