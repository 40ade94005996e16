/*
 * Adopts two OpenSSL digest contexts without copying them and frees both on destruction.
 */
#include "pdf/reader/digest_states.hpp"

#include <openssl/evp.h>

namespace norvanta::pdf::reader {

DigestStates::DigestStates(EVP_MD_CTX* sha256, EVP_MD_CTX* sha512, std::size_t size)
    : sha256_(sha256), sha512_(sha512), size_(size) {}

DigestStates::~DigestStates() {
  // OpenSSL ignores null here, so either state may be null.
  EVP_MD_CTX_free(sha256_);
  EVP_MD_CTX_free(sha512_);
}

}  // namespace norvanta::pdf::reader
