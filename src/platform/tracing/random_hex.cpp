/*
 * Turns n random bytes into 2n hex digits, so n = 8 gives a 16-digit id.
 */
#include "platform/tracing/random_hex.hpp"

#include "platform/crypto/random.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::tracing {

Result<std::string> RandomHex(std::size_t n) {
  auto bytes = crypto::RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return encoding::HexEncode(*bytes);
}

}  // namespace norvanta::tracing
