#include "platform/crypto/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::crypto {

namespace {

constexpr std::size_t kMaxAlphabet = 255;

}  // namespace

// The kernel's random source (getrandom), the one OpenSSL seeds itself from: nothing to set up
// first, so a run that needs a few random bytes (a trace id) does not start a generator.
Status RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("random source failed: {}", std::strerror(errno)));
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  NV_TRY(RandomBytes(std::span<std::uint8_t>(out)));
  return out;
}

Result<std::string> RandomHex(std::size_t n) {
  auto bytes = NV_TRY(RandomBytes(n));
  return encoding::HexEncode(bytes);
}

Result<std::string> RandomString(std::size_t length, std::initializer_list<std::string_view> alphabets) {
  std::string alphabet;
  for (std::string_view part : alphabets) alphabet += part;
  if (alphabet.empty()) alphabet = kDefaultRandomAlphabet;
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
    NV_TRY(RandomBytes(std::span<std::uint8_t>(pool)));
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
  NV_TRY(RandomBytes(uuid));
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

}  // namespace norvanta::crypto
