/*
 * Runs one request to its final answer: the timeout is put on the request's context once, then a
 * loop hands each hop to the transport and builds the next one from the redirect's Location. The
 * loop ends on a failure, on an answer that is no redirect or names no Location, or at the hop
 * limit. Errors made here name the method and URL of the hop that led to them.
 */
#include "platform/http/client.hpp"

#include <fmt/format.h>

#include "platform/http/curl_transport.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::http {

namespace {
constexpr int kMaxRedirects = 10;
}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.transport) options_.transport = DefaultTransport();
}

Result<Response> Client::Do(Request request) const {
  CancelFunc cancel;
  if (options_.timeout.count() > 0) {
    auto [ctx, stop] = request.ctx.WithTimeout(options_.timeout);
    request.ctx = ctx;
    cancel = stop;
  }
  // Cancels the timeout's context on every return path; f stays empty when the client sets no
  // timeout.
  struct Cleanup {
    CancelFunc& f;
    ~Cleanup() {
      if (f) f();
    }
  } cleanup{cancel};

  if (request.max_body_bytes == 0) request.max_body_bytes = options_.max_body_bytes;

  // Each hop starts from the caller's fields, not from what the decorators added to the
  // previous hop.
  Request next = request;
  for (int hop = 0;; ++hop) {
    Request sent = next;
    auto response = options_.transport->RoundTrip(sent);
    if (!response) return response;
    if (!IsRedirect(response->status) || options_.redirects == RedirectPolicy::kReturnRedirect) {
      return response;
    }
    std::string location = response->header.Get("Location");
    if (location.empty()) return response;
    const std::string op = fmt::format("{} \"{}\"", MethodTitle(next.method), next.url);
    // hop counts from 0, so a tenth answer (hop 9) that still redirects fails and no eleventh
    // request is sent.
    if (hop + 1 >= kMaxRedirects) {
      return Fail(Err::Wrap(op, Err::New("stopped after 10 redirects")));
    }
    auto target = urls::ResolveReference(next.url, location);
    if (!target) return Fail(Err::Wrap(op, target.error()));
    auto parsed = urls::ParseRequestUrl(*target);
    if (!parsed) return Fail(Err::Wrap(op, parsed.error()));

    // Compared with the hop just answered, not with the first request. Fields deleted here stay
    // deleted for later hops, even one back to the first origin.
    if (!urls::SameOrigin(next.url, *target)) {
      if (next.credentials_in_body) {
        return Fail(Err::Wrap(op, Err::New("redirect to another origin refused: the request carries credentials")));
      }
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
        next.header.Del(name);
      }
    }
    // 307 and 308 pass by this step and are sent on with method and body kept.
    int status = response->status;
    if ((status == 301 || status == 302 || status == 303) && next.method != "HEAD") {
      next.method = "GET";
      next.body.clear();
      next.body_source.reset();
      next.header.Del("Content-Type");
      next.header.Del("Content-Length");
    }
    next.url = *target;
  }
}

}  // namespace norvanta::http
