#pragma once
// The SHA-256 and SHA-512 states reached after a document's bytes: a digest over those bytes
// followed by more (a signature's byte ranges start with the whole document it is added to)
// continues from a copy of them instead of hashing the document again.
#include <cstddef>

#include <openssl/types.h>

namespace norvanta::pdf::reader {

class DigestStates {
 public:
  // Takes over both states, reached after `size` bytes.
  DigestStates(EVP_MD_CTX* sha256, EVP_MD_CTX* sha512, std::size_t size);
  ~DigestStates();
  DigestStates(const DigestStates&) = delete;
  DigestStates& operator=(const DigestStates&) = delete;

  // Copy these into fresh contexts (EVP_MD_CTX_copy_ex); they are never finished here.
  const EVP_MD_CTX* Sha256() const { return sha256_; }
  const EVP_MD_CTX* Sha512() const { return sha512_; }
  // How many bytes they have taken in.
  std::size_t Size() const { return size_; }

 private:
  EVP_MD_CTX* sha256_;
  EVP_MD_CTX* sha512_;
  std::size_t size_;
};

}  // namespace norvanta::pdf::reader
