#pragma once
// The default client of the earlier document API: two HTTP clients with the same time-out and
// transport, one following redirects (lock requests), one handing redirects back (short links).
#include <memory>
#include <string>
#include <vector>

#include "lock/api/client.hpp"
#include "platform/http/client.hpp"

namespace norvanta::lock::api {

class defaultClient final : public Client {
 public:
  defaultClient(std::string base_url, std::string auth_header, const std::vector<std::string>& short_link_bases,
                std::shared_ptr<http::Transport> transport);

  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context& ctx, std::string_view lock_type,
                                                         std::string_view document_id) const override;
  Result<std::string> TryResolveShortenedURL(const Context& ctx, std::string_view url) const override;

 private:
  std::string base_url_;
  http::Client client_;
  http::Client no_redirect_client_;
};

}  // namespace norvanta::lock::api
