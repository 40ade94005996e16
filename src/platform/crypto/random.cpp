#include "platform/crypto/random.hpp"

#include <algorithm>
#include <climits>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::crypto {

namespace {

constexpr std::size_t kMaxAlphabet = 255;

}  // namespace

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

Result<std::string> RandomHex(std::size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return encoding::HexEncode(*bytes);
}

Result<std::string> RandomString(std::size_t length, std::initializer_list<std::string_view> alphabets) {
  std::string alphabet;
  for (std::string_view part : alphabets) alphabet += part;
  if (alphabet.empty()) alphabet = DefaultRandomAlphabet;
  if (alphabet.size() > kMaxAlphabet) {
    return Fail(
        fmt::format("random string alphabet holds {} characters, at most {} allowed", alphabet.size(), kMaxAlphabet));
  }
  const std::size_t n = alphabet.size();
  // Bytes at or above `limit` are drawn again, so every character is equally likely.
  const std::size_t limit = 256 - 256 % n;
  std::string out;
  out.reserve(length);
  std::vector<std::uint8_t> pool;
  WipeOnExit wipe_pool(pool);
  while (out.size() < length) {
    std::size_t missing = length - out.size();
    pool.resize(missing + missing / 8 + 8);
    NV_TRY_STATUS(RandomBytes(std::span<std::uint8_t>(pool)));
    for (std::uint8_t b : pool) {
      if (b >= limit) continue;
      out += alphabet[b % n];
      if (out.size() == length) break;
    }
  }
  return out;
}

Result<UUID> NewRandomUUID() {
  UUID uuid{};
  NV_TRY_STATUS(RandomBytes(uuid));
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

}  // namespace norvanta::crypto
