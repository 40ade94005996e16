#pragma once
// The one libsecp256k1 context of the program: created on first use, randomised against side
// channels, then only read, which libsecp256k1 allows from any number of threads.
#include <secp256k1.h>

namespace norvanta::crypto {

const secp256k1_context* Secp256k1Context();

}  // namespace norvanta::crypto
