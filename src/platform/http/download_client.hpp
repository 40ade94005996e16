#pragma once
// Plain downloads of whole files (an account's watermark template): no headers of the
// program's own, 20 s for the whole exchange.
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/http/client.hpp"

namespace norvanta::http {

// Largest file GetFile accepts: 64 MiB, well above any template or brand resource.
inline constexpr size_t kMaxDownloadBytes = size_t{64} << 20;

class DownloadClient {
 public:
  virtual ~DownloadClient() = default;
  // The body of a GET of url. Fails on a transport failure, on an answer outside 2xx and on a
  // body larger than kMaxDownloadBytes.
  virtual Result<std::string> GetFile(const Context& ctx, std::string_view url) const = 0;
};

// A download client with a 20 s timeout over the given transport (the default one when null).
std::shared_ptr<DownloadClient> NewDownloadClient(std::shared_ptr<Transport> transport = nullptr);

}  // namespace norvanta::http
