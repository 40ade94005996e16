#pragma once
// The one libsecp256k1 context of claim validation: created on first use, randomised against
// side channels, then only read (safe to share between tasks).
#include <secp256k1.h>

namespace norvanta::claim {

const secp256k1_context* Secp256k1Context();

}  // namespace norvanta::claim
