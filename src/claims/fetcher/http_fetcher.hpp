#pragma once
// Downloads claim documents by claim hash from the service's claim endpoint.
#include <chrono>
#include <memory>
#include <string>

#include "claims/claim/fetcher.hpp"
#include "platform/http/client.hpp"

namespace norvanta::claims::fetcher {

// The timeout of the client that claim downloads are given.
inline constexpr std::chrono::seconds kClaimDownloadTimeout{3};

class HTTP final : public claim::Fetcher {
 public:
  HTTP(http::Client http_client, std::string base_url);

  // GET {base}/{hash} without headers of its own, the answer read up to claim::kMaxAnswerBytes.
  // A JSON null body gives no claim; any status but 200 (a 404 too, also at the end of
  // redirects) fails with "unexpected status code"; a claim whose claim hash is not `hash` fails.
  // The failures to get a readable answer are marked unanswered (claim/unanswered.hpp).
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, std::string_view hash) override;

 private:
  Result<std::optional<claim::Claim>> download(const Context& ctx, std::string_view hash) const;

  http::Client http_client_;
  std::string base_url_;
};

// A fetcher for the base URL, which must not be empty nor end in "/".
Result<std::shared_ptr<HTTP>> NewFetcher(http::Client http_client, std::string base_url);

}  // namespace norvanta::claims::fetcher
