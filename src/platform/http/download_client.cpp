/*
 * Fetches a whole file with one GET through a shared HTTP client, whose timeout, redirect policy
 * and size cap are fixed at construction. A failed exchange returns early through NV_TRY, before
 * any status is looked at.
 */
#include "platform/http/download_client.hpp"

#include <chrono>

#include <fmt/format.h>

namespace norvanta::http {

namespace {

class DefaultClient final : public DownloadClient {
 public:
  explicit DefaultClient(std::shared_ptr<Transport> transport)
      : client_(ClientOptions{std::move(transport), std::chrono::seconds(20), RedirectPolicy::kFollow,
                              kMaxDownloadBytes}) {}

  Result<std::string> GetFile(const Context& ctx, std::string_view url) const override {
    Request request;
    request.method = "GET";
    request.url = std::string(url);
    request.ctx = ctx;
    auto response = NV_TRY(client_.Do(std::move(request)));
    // A 204 passes and yields an empty string, while a 304 is an error like any 4xx or 5xx.
    if (response.status < 200 || response.status > 299) {
      return Fail(fmt::format("download failed: unexpected status code: {}", response.status));
    }
    // The move is needed: a member of a local is not moved implicitly, so a large body would be
    // copied.
    return std::move(response.body);
  }

 private:
  Client client_;
};

}  // namespace

std::shared_ptr<DownloadClient> NewDownloadClient(std::shared_ptr<Transport> transport) {
  return std::make_shared<DefaultClient>(std::move(transport));
}

}  // namespace norvanta::http
