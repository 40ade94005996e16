#include "platform/crypto/secp256k1_context.hpp"

#include <array>
#include <cstdint>
#include <span>

#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"

namespace norvanta::crypto {

const secp256k1_context* Secp256k1Context() {
  static const secp256k1_context* const context = [] {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<std::uint8_t, 32> seed{};
    WipeOnExit wipe_seed(seed);
    // Blinding only hardens against side channels; without it every result is still correct.
    if (ctx != nullptr && RandomBytes(std::span<std::uint8_t>(seed))) {
      const int blinded = secp256k1_context_randomize(ctx, seed.data());
      (void)blinded;
    }
    return ctx;
  }();
  return context;
}

}  // namespace norvanta::crypto
