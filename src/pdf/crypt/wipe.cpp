/*
 * Zeroes a buffer through sodium_memzero, which the compiler doesn't optimise away.
 */
#include "pdf/crypt/wipe.hpp"

#include <sodium.h>

namespace norvanta::pdf::crypt {

void Wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

}  // namespace norvanta::pdf::crypt
