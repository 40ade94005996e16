// Signing processes, evidence archives, identity verification and the QES readiness check.
#include <map>

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

namespace {

// Sort fields as callers name them → as the service expects them; others go unchanged.
const std::map<std::string, std::string, std::less<>>& SortKeys() {
  // Built on the first call and kept until the program ends; the language makes that first
  // initialisation thread-safe. The transparent std::less<> lets SortKey search with a string_view
  // without first making a string.
  static const std::map<std::string, std::string, std::less<>> keys{{"name", "process_name"}};
  return keys;
}

// "name" becomes "process_name", while a field missing from the map, such as "created_at", comes
// back as it was. Comparing with end() from a second SortKeys() call is valid because both calls
// return the same map.
std::string SortKey(std::string_view field) {
  auto it = SortKeys().find(field);
  return it == SortKeys().end() ? std::string(field) : it->second;
}

}  // namespace

Result<SigningProcess> defaultClient::CreateSigningProcess(const Context& ctx,
                                                           const CreateSigningProcessRequest& request) const {
  std::string url = baseURL + "/signing-processes";
  // Going through urls::Values encodes the ID for the query. Without a team space the URL gets no
  // "?" at all. The ID is also in the JSON body, since ToJson(request) writes it when it is not
  // empty.
  if (!request.TeamSpaceID.empty()) {
    urls::Values query;
    query.Set("team_space_id", request.TeamSpaceID);
    url = fmt::format("{}?{}", url, query.Encode());
  }
  auto response = NV_TRY(calls::SendJson(ctx, *client, "POST", std::move(url), ToJson(request)));
  return json::DecodeRecord<SigningProcess>(response.body, memory::AllowanceOf(ctx));
}

// Parameters that are not set are left out of the query, which leaves the choice to the service.
// Page 2, Size 0, Sort "name" and Direction "desc" send page=2, by=process_name and sort=desc,
// with no size.
Result<SigningProcessList> defaultClient::ListSigningProcesses(const Context& ctx,
                                                               const ListSigningProcessParams& params) const {
  urls::Values query;
  // Zero and negative numbers both count as not set, so page 0 cannot be asked for explicitly.
  if (params.Page > 0) query.Set("page", std::to_string(params.Page));
  if (params.Size > 0) query.Set("size", std::to_string(params.Size));
  if (params.IncludeEmpty) query.Set("include_empty", "true");
  // The names are easy to mix up: the field to sort by is sent as "by", and "sort" carries the
  // direction.
  if (!params.Sort.empty()) query.Set("by", SortKey(params.Sort));
  if (!params.Direction.empty()) query.Set("sort", params.Direction);
  std::string url = baseURL + "/signing-processes";
  if (!query.empty()) url += "?" + query.Encode();

  auto list = calls::GetRecord<SigningProcessList>(ctx, *client, std::move(url));
  // The list may be dereferenced only after this check; a failure is handed on unchanged.
  if (!list) return list;
  // A listed process never carries its signature requests.
  for (auto& process : list->Content) process.SignatureRequests.clear();
  return list;
}

// Unlike ListSigningProcesses, this leaves any signature requests in the answer in place, so use
// it when they are needed.
Result<SigningProcess> defaultClient::GetSigningProcess(const Context& ctx, std::string_view process_id) const {
  return calls::GetRecord<SigningProcess>(ctx, *client, baseURL + "/signing-processes/" + calls::Segment(process_id));
}

Status defaultClient::CancelSigningProcess(const Context& ctx, std::string_view process_id,
                                           std::string_view note) const {
  // An empty note is dropped by the record's table, so the service then receives an object without
  // members.
  CancelSigningProcessRequest body{std::string(note)};
  NV_TRY(calls::SendJson(ctx, *client, "POST", baseURL + "/signing-processes/" + calls::Segment(process_id) + "/cancel",
                         ToJson(body)));
  return {};
}

// Hands the evidence over as a stream of bytes instead of decoding it, so it builds its request
// itself. The renewed trace context is used for the request as well as for the error handling.
Result<std::unique_ptr<ReadCloser>> defaultClient::DownloadEvidence(const Context& ctx,
                                                                    std::string_view identity_id) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  http::Request request =
      calls::NewRequest(rctx, "GET", baseURL + "/user/identity/" + calls::Segment(identity_id) + "/evidence");
  // Evidence is not a JSON record, so the request sets its own size limit and clears the record
  // flag. Both must be set before Do() takes the request.
  request.max_body_bytes = kMaxEvidenceBytes;
  request.answer_is_record = false;
  auto response = NV_TRY(client->Do(std::move(request)));
  auto body = NewBytesReadCloser(std::move(response.body));
  if (auto s = statusCodeToError(rctx, response); !s) {
    if (auto closed = body->Close(); !closed) {
      logs::Error(rctx, "error downloading evidence", {{"error", s.error()}});
      return Fail(closed.error());
    }
    return Fail(s.error());
  }
  // The caller reads and closes the body.
  return body;
}

// Failures are returned without a log line here; the second debug line appears only after a
// successful read.
Result<std::vector<Identity>> defaultClient::GetFileIdentities(const Context& ctx, std::string_view file_id) const {
  logs::Debug(ctx, "Attempt to get file identities for file", {{"file_id", std::string(file_id)}});
  auto identities = calls::GetRecords<Identity>(
      ctx, *client, baseURL + "/file/" + calls::Segment(file_id) + "/signature/identity", "Identity");
  if (!identities) return identities;
  logs::Debug(ctx, "Successfully got evidences for file",
              {{"evidences_count", static_cast<std::int64_t>(identities->size())}, {"file_id", std::string(file_id)}});
  return identities;
}

// Sends the whole identity and returns a copy updated from the answer. If Name "A" and Email "x"
// were sent and the answer holds only Name "B", the result has Name "B" and Email "x".
Result<Identity> defaultClient::VerifyIdentity(const Context& ctx, const Identity& identity) const {
  auto response =
      calls::SendJson(ctx, *client, "POST", baseURL + "/user/identity/verify?other-user=true", ToJson(identity));
  if (!response) return Fail(response.error());
  // Decoding stops at a JSON value, because a newly made Identity would lose the members the
  // answer leaves out.
  auto v = NV_TRY(json::DecodeShaped(response->body, json::RecordShape<Identity>(), json::Extent::kFirstValue,
                                     memory::AllowanceOf(ctx)));
  // The answer is read over the identity that was sent: members it lacks keep their values.
  Identity out = identity;
  // Reading goes into the copy, so a failure halfway leaves the caller's identity untouched.
  if (auto s = FromJson(v, out); !s) return Fail(s.error());
  return out;
}

Result<Identity> defaultClient::GetIdentity(const Context& ctx, std::string_view identity_id) const {
  return calls::GetRecord<Identity>(
      ctx, *client, baseURL + "/user/identity/" + calls::Segment(identity_id) + "?simplified-status=true");
}

// The status decides which record the body is decoded into, so this method calls Do() itself and
// looks at the raw response. A 200 gives the readiness list, and a 404 is read as an
// ErrorRepresentation.
Result<StatusForSigningResponses> defaultClient::CheckQES(const Context& ctx, const CheckQESRequest& request) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto req = NV_TRY(calls::NewJsonRequest(rctx, "POST", baseURL + "/user/identity/signing-status", ToJson(request)));
  auto response = NV_TRY(client->Do(std::move(req)));
  if (response.status == 200)
    return json::DecodeStrict<StatusForSigningResponses>(response.body, memory::AllowanceOf(rctx));
  // Every other status, other 2xx ones included, is a failure whose text is the service's
  // message.
  auto problem = NV_TRY(json::DecodeStrict<ErrorRepresentation>(response.body, memory::AllowanceOf(rctx)));
  // Reached only when the error body could be decoded. Otherwise NV_TRY has already returned the
  // decoding error in place of the service's message.
  return Fail(problem.Message);
}

}  // namespace norvanta::api
