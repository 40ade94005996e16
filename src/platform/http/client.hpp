#pragma once
// The HTTP client: a transport, a timeout that bounds each whole exchange (redirects and body
// included) and a redirect policy.
#include <chrono>
#include <memory>

#include "platform/http/message.hpp"
#include "platform/http/transport.hpp"
#include "platform/result/result.hpp"

namespace norvanta::http {

// The largest answer body of a service call that a client reads into memory (records, tokens,
// error bodies: 64 MiB); past it a call fails ("response body exceeds N bytes") without reading
// further. The service API's evidence archives and documents fetched from links have ceilings of
// their own (api/calls.hpp, config::Config::MaxDocumentBytes).
inline constexpr size_t kMaxRecordBytes = size_t{64} << 20;

enum class RedirectPolicy {
  kFollow,          // follow up to 10 redirects
  kReturnRedirect,  // return the first redirect answer to the caller as the response
};

struct ClientOptions {
  std::shared_ptr<Transport> transport{};  // DefaultTransport() when null
  std::chrono::milliseconds timeout{0};    // 0: no timeout of the client's own
  RedirectPolicy redirects = RedirectPolicy::kFollow;
  size_t max_body_bytes = 0;  // applied to requests that set none
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends the request, following redirects as the policy says. A redirect to another origin
  // (scheme, host, port) loses the request's Authorization and Cookie fields; 301, 302 and
  // 303 turn the request into a GET without body (HEAD stays HEAD).
  Result<Response> Do(Request request) const;

  std::chrono::milliseconds Timeout() const { return options_.timeout; }
  const std::shared_ptr<Transport>& GetTransport() const { return options_.transport; }

 private:
  ClientOptions options_;
};

}  // namespace norvanta::http
