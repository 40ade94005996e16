#include "platform/crypto/wipe.hpp"

#include <openssl/crypto.h>

namespace norvanta::crypto {

void Wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace norvanta::crypto
