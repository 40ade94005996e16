/*
 * Runs sodium_init once, on the first call, and answers later calls from the stored outcome.
 */
#include "pdf/crypt/sodium_ready.hpp"

#include <sodium.h>

namespace norvanta::pdf::crypt {

Status EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return Fail("libsodium: initialisation failed");
  return {};
}

}  // namespace norvanta::pdf::crypt
