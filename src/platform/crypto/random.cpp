#include "platform/crypto/random.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace norvanta::crypto {

Status RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      char reason[256] = "unknown failure";
      if (unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
      }
      ERR_clear_error();
      return Fail(fmt::format("random source failed: {}", reason));
    }
    done += static_cast<std::size_t>(chunk);
  }
  return {};
}

Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  NV_TRY_STATUS(RandomBytes(std::span<std::uint8_t>(out)));
  return out;
}

}  // namespace norvanta::crypto
