#pragma once
// The client of the earlier document API, as far as the document write lock uses it: the lock
// request and the resolution of short links. The client keeps no mutable state; the holder of
// a lock and its renewal task use one client at the same time.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/http/transport.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi::model {
struct AcquireLockResponse;
}  // namespace norvanta::docapi::model

namespace norvanta::lock {

namespace model {
// The service's answer to a lock request: "access_token" (the lock token), "expires_at" and
// "issued_at" (Unix seconds). The same record as the document-side API's.
using AcquireLockResponse = docapi::model::AcquireLockResponse;
}  // namespace model

namespace api {

// Each request's time-out, reading of the body included.
inline constexpr std::chrono::seconds kTimeout{20};

class Client {
 public:
  virtual ~Client() = default;

  // POST {base}/lock/{lock type}/{identifier}/write under the caller's context unchanged (no
  // trace is started, so no traceparent leaves on the system's roads). Error answers map by
  // statusCodeToError; a redirect answer that was not followed, and an identifier "." or "..",
  // are refused.
  virtual Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, std::string_view lock_type,
                                                                 std::string_view document_id) const = 0;
  // One GET of the link under a fresh trace of the older version, not following redirects:
  // the stored file's link from the "file" query value of the answer's Location, else the link
  // itself. A 404 without Location, a status of 500 or more, and a status of 400 or more with
  // a Location are errors.
  virtual Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view url) const = 0;
};

// The default client over the service's API base: requests carry the earlier library's user
// agent, and the given Authorization (sent even when empty) when they have none and go to the
// API base's origin or to one of `short_link_bases` (config::ShortLinkBases). `transport` (the
// process's default HTTP transport when null) is the test seam.
std::shared_ptr<Client> NewClient(std::string base_url, std::string auth_header,
                                  std::vector<std::string> short_link_bases = {},
                                  std::shared_ptr<http::Transport> transport = nullptr);

}  // namespace api
}  // namespace norvanta::lock
