#pragma once
// Claim material made at test time: secp256k1 signing keys and signed claim documents, and ECIES
// encryption to a claim key, all made here independently of the code under test.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <secp256k1.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/keccak.hpp"

namespace norvanta::claims::test {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

// The secret scalar with the given last byte (the rest zero).
Key SecretKey(std::uint8_t last);
// A secp256k1 context for signing and key arithmetic.
secp256k1_context* SigningContext();
// The EIP-55 checksummed address of a secret key.
std::string AddressOf(const Key& key);

// R || S || recovery id, the form in which proofs carry signatures.
std::array<std::uint8_t, 65> SignDigest(const Key& key, const crypto::Digest256& digest);

// Signs a document's unsigned hash and writes the signature into its first "ECDSA" proof (or
// its single proof object).
void Sign(nlohmann::json& doc, const Key& key);

// A claim-key holder: a fresh secp256k1 key pair and the hex text of its secret.
struct Recipient {
  EVP_PKEY* key = nullptr;
  std::string secret_hex;
  Recipient();
  ~Recipient();
  Recipient(const Recipient&) = delete;
  Recipient& operator=(const Recipient&) = delete;
};

// The secp256k1 public key of an uncompressed point in hex (130 digits, "04" first), as a
// document's metadata stores its claim key; the caller frees it with EVP_PKEY_free.
EVP_PKEY* PublicKeyFromHex(const std::string& point_hex);

// ECIES with OpenSSL alone: a fresh ephemeral key, ECDH, the SHA-256 concatenation KDF,
// AES-128-CTR and HMAC-SHA-256.
Bytes Encrypt(EVP_PKEY* recipient, const std::string& plain);
std::string Base64(const Bytes& bytes);

inline std::span<const std::uint8_t> KeyBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace norvanta::claims::test
