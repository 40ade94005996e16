/*
 * Wraps another HTTP transport, completing the headers of each request before passing it on. The
 * constructor reduces the permitted bases to origins once; RoundTrip then has MayAuthorize compare
 * the request's origin with that list. Headers are changed on the caller's own request object, and
 * the inner transport's result goes back unchanged after logging.
 */
#include "platform/api/norvanta_transport.hpp"

#include <chrono>

#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/inject.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

NorvantaTransport::NorvantaTransport(std::shared_ptr<http::Transport> inner, std::string user_agent,
                                     std::string auth_header, const std::vector<std::string>& auth_origins)
    : T(inner ? std::move(inner) : http::DefaultTransport()),
      authHeader(std::move(auth_header)),
      userAgent(user_agent.empty() ? std::string(kDocumentLibraryUserAgent) : std::move(user_agent)) {
  for (const auto& base : auth_origins) {
    // A base that does not parse is skipped silently, and requests to it then leave without the
    // authorization value. Only the origin is kept, so a path in the base does not narrow what is
    // permitted.
    if (auto url = urls::ParseRequestUrl(base)) auth_origins_.push_back(url->Origin());
  }
}

bool NorvantaTransport::MayAuthorize(std::string_view url) const {
  auto parsed = urls::ParseRequestUrl(url);
  if (!parsed) return false;
  std::string origin = parsed->Origin();
  for (const auto& allowed : auth_origins_) {
    // Whole origins must be equal. A prefix test would also accept a longer host name that merely
    // begins with a permitted one.
    if (allowed == origin) return true;
  }
  return false;
}

Result<http::Response> NorvantaTransport::RoundTrip(http::Request& request) {
  tracing::InjectTracingHeaders(request.ctx, request.header);

  // "path" is the path itself, its escapes decoded (kept as written when one is malformed).
  std::string host, path;
  // A URL that does not parse leaves host and path empty in the log, yet the request still goes to
  // the inner transport. Query and fragment are not logged.
  if (auto url = urls::ParseRequestUrl(request.url)) {
    host = url->HostPort();
    auto decoded = urls::PathUnescape(url->path);
    path = decoded ? std::move(*decoded) : url->path;
  }
  logs::Logger log = logs::Default().With({{"host", host}, {"path", path}, {"method", request.method}});
  log.Debug(request.ctx, "Sending request");

  request.header.Set("User-Agent", userAgent);
  if (!request.header.Has("Authorization") && !authHeader.empty() && MayAuthorize(request.url)) {
    request.header.Set("Authorization", authHeader);
  }

  // The steady clock is not moved by changes to the system time, so the duration cannot come out
  // negative.
  auto start = std::chrono::steady_clock::now();
  auto response = T->RoundTrip(request);
  auto took = std::chrono::steady_clock::now() - start;
  if (!response) {
    // A request cancelled (its caller left, the program is stopping) failed for that reason alone.
    const logs::Level level = logs::Cancelled(request.ctx, response.error()) ? logs::Level::Info : logs::Level::Warn;
    log.Log(request.ctx, level, "Error sending request", {{"took", took}, {"error", response.error()}});
    return response;
  }
  // A status such as 500 is also a received response at this level; judging it is left to the
  // caller.
  log.Info(request.ctx, "Received response", {{"took", took}, {"status", response->status}});
  return response;
}

// Takes inner last so that it can be omitted, whereas the constructor takes it first.
std::shared_ptr<NorvantaTransport> NewNorvantaTransport(std::string user_agent, std::string auth_header,
                                                        const std::vector<std::string>& auth_origins,
                                                        std::shared_ptr<http::Transport> inner) {
  return std::make_shared<NorvantaTransport>(std::move(inner), std::move(user_agent), std::move(auth_header),
                                             auth_origins);
}

}  // namespace norvanta::api
