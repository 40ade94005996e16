/*
 * Draws random text by rejection sampling: bytes come in batches into a pool, those past a limit
 * are dropped, and the rest pick characters by their remainder modulo the alphabet's size, round
 * after round until the text is full. The empty check has to precede that modulo.
 */
#include "pdf/crypt/random.hpp"

#include <fmt/format.h>

#include "platform/crypto/wipe.hpp"
#include "platform/crypto/random.hpp"

namespace norvanta::pdf::crypt {

namespace {

constexpr std::size_t kMaxAlphabet = 255;

}  // namespace

Result<std::string> RandomString(std::size_t length,
                                 std::initializer_list<std::string_view> alphabets) {
  std::string alphabet;
  for (std::string_view part : alphabets) alphabet += part;
  if (alphabet.empty()) alphabet = DefaultRandomAlphabet;
  if (alphabet.size() > kMaxAlphabet) {
    return Fail(fmt::format("random string alphabet holds {} characters, at most {} allowed",
                            alphabet.size(), kMaxAlphabet));
  }
  const std::size_t n = alphabet.size();
  // Bytes at or above `limit` are drawn again, so every character is equally likely.
  const std::size_t limit = 256 - 256 % n;
  std::string out;
  out.reserve(length);
  encoding::Bytes pool;
  crypto::WipeOnExit wipe_pool(pool);
  while (out.size() < length) {
    std::size_t missing = length - out.size();
    // An eighth more than is missing, plus 8, to cover skipped bytes: 16 missing characters draw
    // 26.
    pool.resize(missing + missing / 8 + 8);
    NV_TRY_STATUS(crypto::RandomBytes(std::span<std::uint8_t>(pool)));
    for (std::uint8_t b : pool) {
      // For the 62 default characters the limit is 248, so 248 to 255 are skipped and each
      // character keeps exactly 4 byte values.
      if (b >= limit) continue;
      out += alphabet[b % n];
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace norvanta::pdf::crypt
