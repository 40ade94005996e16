// Signature requests: creation, changes, listing, comments and the signing link.
#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

namespace {

// The creation body for the one signer of `p`.
SignatureRequests CreationBody(const CreateSignatureRequestParams& p, bool send_email) {
  SignatureRequests body;
  body.SendEmail = send_email;
  // The list holds exactly one entry, which is why request() can insist on exactly one entry in
  // the answer.
  body.SignatureRequests = {p.SignatureRequest};
  // The card template and the reason belong to the signer, yet they are also set on the body
  // itself. A change to how either is filled has to consider both places.
  body.SignatureCardTemplate = p.SignatureRequest.SignatureCardTemplate;
  body.Reason = p.SignatureRequest.Reason;
  body.EncryptionParams = p.EncryptionParams;
  body.SigningProcessID = p.SigningProcessID;
  body.SigningProcessIsIndividual = p.IsIndividual;
  body.SuccessRedirectURL = p.SuccessRedirectURL;
  body.FailureRedirectURL = p.FailureRedirectURL;
  return body;
}

// A request with a JSON body whose answer is not read.
Status SendBody(const Context& ctx, const http::Client& client, std::string method, std::string url,
                const json::Json& body) {
  // A failed call returns from here through NV_TRY. On success the response is dropped, so callers
  // learn only that the call went through.
  NV_TRY(calls::SendJson(ctx, client, std::move(method), std::move(url), body));
  return {};
}

}  // namespace

// Builds the link from AppDomain by replacing its path and extending its query. An AppDomain with
// path /x and query lang=de, together with ID 7, gives path /sign with lang=de and
// signatureRequestID=7. The result is an empty string when AppDomain is empty or does not parse,
// so callers must check for that before they use the link.
std::string SignatureRequestResponse::BuildSigningURL() const {
  if (AppDomain.empty()) return "";
  auto url = urls::ParseURL(AppDomain);
  if (!url) {
    logs::Warn(Context::Background(), "BuildSigningURL: failed to parse app_domain",
               {{"app_domain", AppDomain}, {"error", url.error()}});
    return "";
  }
  url->path = "/sign";
  // Both path fields change together, so that nothing of AppDomain's own path stays behind in the
  // URL.
  url->raw_path.clear();
  // This is a separate copy of the parsed parameters. Starting from it keeps those AppDomain
  // already had, and the additions count only once they are written back to raw_query.
  urls::Values query = url->Query();
  query.Set("signatureRequestID", ID);
  // The token and the process ID are left out when empty, whereas signatureRequestID is set in
  // every case.
  if (!SignerToken.empty()) query.Set("signerToken", SignerToken);
  if (!SigningProcessID.empty()) query.Set("signingProcessID", SigningProcessID);
  url->raw_query = query.Encode();
  return url->String();
}

// Common path of both creation methods. It fails when the call or the decoding fails, when the
// answer does not hold exactly one entry, or when that entry carries an error message.
Result<SignatureRequest> defaultClient::request(const Context& ctx, bool vellumark, std::string_view team_space_id,
                                                const SignatureRequests& body) const {
  urls::Values query;
  // This flag is sent as "true" or "false" in every case, while the team space appears only when
  // one is given.
  query.Set("vellumark", vellumark ? "true" : "false");
  if (!team_space_id.empty()) query.Set("team_space_id", team_space_id);
  // "no-id" stands at the place where ListSignatureRequests puts a file ID, since creation has
  // none to name. With the flag set and no team space the path ends in
  // /signature/no-id/request?vellumark=true.
  std::string url = fmt::format("{}/signature/{}/request?{}", baseURL, "no-id", query.Encode());
  auto response = NV_TRY(calls::SendJson(ctx, *client, "POST", std::move(url), ToJson(body), /*newline=*/true));
  auto answer = NV_TRY(json::DecodeRecord<SignatureRequests>(response.body, memory::AllowanceOf(ctx)));
  // The count must be checked before front() is used, because an empty list has no first entry.
  if (answer.SignatureRequests.size() != 1) return Fail("unexpected amount of signature requests");
  SignatureRequest& signer = answer.SignatureRequests.front();
  // The service can report a problem inside the entry even though the call itself succeeded.
  // Without this test a failed creation would reach the caller as a normal signature request.
  if (!signer.Error.Message.empty()) {
    return Fail(fmt::format("error while creating signing request: {}", signer.Error.Message));
  }
  // `signer` is a reference into the local `answer`, so without the explicit move the entry would
  // be copied.
  return std::move(signer);
}

// Differs from CreateSignatureRequestSendingEmail only in the false passed for the email flag.
Result<SignatureRequest> defaultClient::CreateSignatureRequestReturningToken(
    const Context& ctx, const CreateSignatureRequestParams& params) const {
  return request(ctx, params.VLMEnabled, params.TeamSpaceID, CreationBody(params, false));
}

Result<SignatureRequest> defaultClient::CreateSignatureRequestSendingEmail(
    const Context& ctx, const CreateSignatureRequestParams& params) const {
  return request(ctx, params.VLMEnabled, params.TeamSpaceID, CreationBody(params, true));
}

// The request ID travels in the JSON body, so unlike the IDs placed in a path it does not go
// through calls::Segment. The body is filled by position, and the values must keep the order of
// the struct's members.
Status defaultClient::EditSignatureRequest(const Context& ctx, std::string_view request_id,
                                           const IdentityData& identity) const {
  EditSignatureRequestsRequest body{std::string(request_id), identity.Name, identity.Email};
  return SendBody(ctx, *client, "POST", baseURL + "/signature/request", ToJson(body));
}

// The route lies under signing-processes, but the ID sent in the body is that of a signature
// request.
Status defaultClient::SendReminder(const Context& ctx, std::string_view request_id, std::string_view message) const {
  SendReminderRequest body{std::string(request_id), std::string(message)};
  return SendBody(ctx, *client, "POST", baseURL + "/signing-processes/send-invitation", ToJson(body));
}

// Here the ID is part of the path, so it passes through calls::Segment before it is joined to the
// URL.
Status defaultClient::AddFiles(const Context& ctx, std::string_view request_id,
                               const std::vector<NewSignatureRequestFile>& files) const {
  addFilesDTO body{files};
  return SendBody(ctx, *client, "POST", baseURL + "/signature/request/" + calls::Segment(request_id) + "/envelopeitems",
                  ToJson(body));
}

// Addresses the requests by file alone, with no signer in the path. The note goes in the JSON body
// of the DELETE.
Status defaultClient::DeleteAllSignatureRequests(const Context& ctx, std::string_view file_id,
                                                 std::string_view note) const {
  DeleteSignatureRequestsRequest body{std::string(note)};
  return SendBody(ctx, *client, "DELETE", baseURL + "/file/" + calls::Segment(file_id) + "/signature/request",
                  ToJson(body));
}

// The path names the file first and the signer second. Both parameters have the same type, so
// swapped arguments would still compile.
Status defaultClient::DeleteSignatureRequests(const Context& ctx, std::string_view file_id, std::string_view signer_uid,
                                              std::string_view note) const {
  DeleteSignatureRequestsRequest body{std::string(note)};
  return SendBody(ctx, *client, "DELETE",
                  baseURL + "/signature/" + calls::Segment(file_id) + "/" + calls::Segment(signer_uid), ToJson(body));
}

// The file IDs are sent as given, and an empty list is not rejected here.
Status defaultClient::ConfirmDeclineSignatureRequest(const Context& ctx, std::string_view request_id,
                                                     const std::vector<std::string>& file_ids) const {
  ConfirmDeclineSignatureRequestRequest body{file_ids};
  return SendBody(ctx, *client, "POST",
                  baseURL + "/signature/request/" + calls::Segment(request_id) + "/decline/confirm", ToJson(body));
}

// Looks up by file ID, whereas GetSignatureRequest below takes the ID of a single request and uses
// a different route.
Result<std::vector<SignatureRequestResponse>> defaultClient::ListSignatureRequests(const Context& ctx,
                                                                                   std::string_view file_id) const {
  return calls::GetRecords<SignatureRequestResponse>(
      ctx, *client, baseURL + "/signature/" + calls::Segment(file_id) + "/request", "SignatureRequestResponse");
}

Result<SignatureRequestResponse> defaultClient::GetSignatureRequest(const Context& ctx,
                                                                    std::string_view request_id) const {
  return calls::GetRecord<SignatureRequestResponse>(ctx, *client,
                                                    baseURL + "/signature/request/" + calls::Segment(request_id));
}

Result<std::vector<Comment>> defaultClient::GetSRComments(const Context& ctx, std::string_view request_id) const {
  return calls::GetRecords<Comment>(
      ctx, *client, baseURL + "/signature/request/" + calls::Segment(request_id) + "/comment", "Comment");
}

// Returns the same record type as GetSRComments, but for a signing process instead of a single
// request, so the two IDs are not interchangeable.
Result<std::vector<Comment>> defaultClient::GetComments(const Context& ctx, std::string_view process_id) const {
  return calls::GetRecords<Comment>(
      ctx, *client, baseURL + "/signing-processes/" + calls::Segment(process_id) + "/comment", "Comment");
}

Result<std::unique_ptr<ReadCloser>> defaultClient::DownloadEvidencesBySignatureRequestURL(
    const Context&, const DownloadEvidenceRequest&) const {
  return Fail("not implemented yet");
}

}  // namespace norvanta::api
