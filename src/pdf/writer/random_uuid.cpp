/*
 * Fills 16 bytes at random, then fixes six of their bits.
 */
#include "pdf/writer/random_uuid.hpp"

#include "platform/crypto/random.hpp"

namespace norvanta::pdf::writer {

Result<UUID> NewRandomUUID() {
  UUID uuid{};
  NV_TRY_STATUS(crypto::RandomBytes(uuid));
  // For example, 0xab becomes 0x4b here, and 0xff becomes 0xbf in byte 8.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

}  // namespace norvanta::pdf::writer
