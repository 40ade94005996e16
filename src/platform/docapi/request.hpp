#pragma once
// Request helpers of the document-side clients.
#include <string>

#include "platform/api/calls.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/context/context.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/http/client.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi::detail {

// The URL without its fragment: a document key in a link's fragment never leaves in a request.
using api::calls::WithoutFragment;

// A request for the URL (fragment removed) with the given context.
http::Request NewRequest(const Context& ctx, std::string method, std::string url);

// The bearer step: the request with a bearer token when the identity-server client holds a
// one-shot credential; unchanged when there is no such client.
Result<http::Request> AddBearer(const Context& ctx, const authentication::Client* keycloak, http::Request request);

// Sends the request once; a transport failure is returned unchanged, an error answer becomes
// the error of the document-side statusCodeToError (judged with `rctx`).
Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request);

// GET of url with a renewed trace, error answers mapped by the document-side statusCodeToError,
// the answer decoded as T.
template <class T>
Result<T> GetRecord(const Context& ctx, const http::Client& client, std::string url) {
  auto rctx = NV_TRY(api::calls::RenewTrace(ctx));
  auto response = NV_TRY(Exchange(rctx, client, NewRequest(rctx, "GET", std::move(url))));
  return json::DecodeRecord<T>(response.body, memory::AllowanceOf(rctx));
}

}  // namespace norvanta::docapi::detail
