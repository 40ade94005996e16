#pragma once
// The calling convention of the service clients' operations:
//   1. renew the trace (RenewTrace) and build the request with the renewed context;
//   2. put identifiers into the path as single escaped segments (Segment) and query values
//      escaped (urls::QueryEscape); JSON bodies go with "Content-Type: application/json";
//   3. send once with the operation's client; a transport failure is returned unchanged;
//   4. map an error answer with statusCodeToError;
//   5. read the answer into its record (json::DecodeRecord / DecodeRecords / DecodeStrict), with
//      the room for documents of the request's context (memory::AllowanceOf), where what decoding
//      holds is counted.
// Send and SendJson take steps 1 to 4, GetRecord and GetRecords all five. The service API
// client, the document-side clients and the one-shot client build on these steps.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context/context.hpp"
#include "platform/errors/error_code.hpp"
#include "platform/http/client.hpp"
#include "platform/json/body.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

// The largest evidence archive a client reads into memory (records, tokens and error bodies are
// bounded by http::kMaxRecordBytes); past it a call fails ("response body exceeds N bytes")
// without reading further.
inline constexpr size_t kMaxEvidenceBytes = size_t{256} << 20;

// No error for a status below 400. Otherwise an ApiError (status, the body's "message", the
// trace of ctx, a code chosen from the status) when the body is empty or a JSON object, else
// the plain error "error response from the server status: %d, body: %s".
Status statusCodeToError(const Context& ctx, const http::Response& response);

namespace calls {

// The code of an error answer: "invalid jurisdiction" for a 400 with that message, else by
// the status (401, 404, 409), else the unknown-error code.
errors::ApiErrorCode ApiErrorCodeFor(int status, std::string_view message);

// A child of ctx with a new parent id (a new trace when ctx has none).
Result<Context> RenewTrace(const Context& ctx);

// The identifier as one path segment that can add no segment, query or fragment.
inline std::string Segment(std::string_view id) { return urls::PathSegment(id); }

// The link as it goes on the wire: a fragment never travels, and leaving it out keeps a key
// that it may carry out of requests and the texts of transport errors.
std::string WithoutFragment(std::string_view url);

// A request whose answer is a record (http::Request::answer_is_record); a call that fetches a
// document unsets that.
http::Request NewRequest(const Context& ctx, std::string method, std::string url);
// A request whose body is the wire form of `body`, with "Content-Type: application/json";
// `newline` appends a line feed after the value, as a stream encoder writes it.
Result<http::Request> NewJsonRequest(const Context& ctx, std::string method, std::string url,
                                     const nlohmann::ordered_json& body, bool newline = false);

// Sends the request once; a transport failure is returned unchanged, an answer of 400 or more
// becomes the error of statusCodeToError (judged with `rctx`, the renewed context).
Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request);

// Steps 1 to 4 for a request without a body, and for one with a JSON body.
Result<http::Response> Send(const Context& ctx, const http::Client& client, std::string method, std::string url);
Result<http::Response> SendJson(const Context& ctx, const http::Client& client, std::string method, std::string url,
                                const nlohmann::ordered_json& body, bool newline = false);

// GET of url with the renewed context, error answers mapped, the answer read as T.
template <class T>
Result<T> GetRecord(const Context& ctx, const http::Client& client, std::string url) {
  auto response = NV_TRY(Send(ctx, client, "GET", std::move(url)));
  return json::DecodeRecord<T>(response.body, memory::AllowanceOf(ctx));
}

template <class T>
Result<std::vector<T>> GetRecords(const Context& ctx, const http::Client& client, std::string url,
                                  std::string_view type) {
  auto response = NV_TRY(Send(ctx, client, "GET", std::move(url)));
  return json::DecodeRecords<T>(response.body, type, memory::AllowanceOf(ctx));
}

}  // namespace calls

}  // namespace norvanta::api
