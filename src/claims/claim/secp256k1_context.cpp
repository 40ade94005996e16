#include "claims/claim/secp256k1_context.hpp"

#include <array>

#include <openssl/crypto.h>

#include "platform/crypto/random.hpp"

namespace norvanta::claim {

const secp256k1_context* Secp256k1Context() {
  static const secp256k1_context* const context = [] {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> seed{};
    // Without randomisation the context still works; it only loses a side-channel guard.
    if (crypto::RandomBytes(std::span<std::uint8_t>(seed)) &&
        secp256k1_context_randomize(ctx, seed.data()) != 1) {
      seed.fill(0);
    }
    OPENSSL_cleanse(seed.data(), seed.size());
    return ctx;
  }();
  return context;
}

}  // namespace norvanta::claim
