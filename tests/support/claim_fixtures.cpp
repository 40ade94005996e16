/*
 * Signs claim JSON and derives addresses from secret scalars with libsecp256k1, and encrypts text
 * to a public key with OpenSSL. Signing parses and hashes the document, then writes the hex
 * signature back into the same JSON, so the content must be settled first. Encryption takes a key
 * from a fresh pair or a hex point and yields raw bytes, which can then be base64 encoded. The
 * secp256k1 calls share one lazily made context.
 */
#include "support/claim_fixtures.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "claims/claim/claim.hpp"
#include "claims/validator/address.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::claims::test {

using nlohmann::json;

Key SecretKey(std::uint8_t last) {
  Key key{};
  // The scalar is big-endian, so index 31 is its lowest byte and SecretKey(1) is the number 1.
  // Zero is not a valid secp256k1 secret, so a key made with 0 fails the checks in SignDigest and
  // AddressOf.
  key[31] = last;
  return key;
}

secp256k1_context* SigningContext() {
  // Built on the first call and shared by all later ones, so callers must not destroy it.
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  return ctx;
}

std::array<std::uint8_t, 65> SignDigest(const Key& key, const crypto::Digest256& digest) {
  secp256k1_ecdsa_recoverable_signature sig;
  // A null nonce function selects the library's deterministic default, so the same key and digest
  // give the same signature on every run.
  EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(SigningContext(), &sig, digest.data(), key.data(), nullptr, nullptr), 1);
  std::array<std::uint8_t, 65> out{};
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(SigningContext(), out.data(), &recid, &sig);
  // The recovery id is stored as it is, 0 to 3, with no offset added.
  out[64] = static_cast<std::uint8_t>(recid);
  return out;
}

void Sign(json& doc, const Key& key) {
  auto claim = claim::Claim::FromJSON(doc);
  // ASSERT leaves only this function, so after a failure the caller goes on with the document
  // unsigned.
  ASSERT_TRUE(claim.has_value());
  auto digest = claim->HashUnsigned(Context());
  ASSERT_TRUE(digest.has_value()) << digest.error().Text();
  std::string value = encoding::HexEncode(SignDigest(key, *digest));
  json& proof = doc["proof"];
  if (proof.is_object()) {
    proof["signatureValue"] = value;
    return;
  }
  for (json& element : proof) {
    if (element.is_object() && element.value("type", "") == "ECDSA") {
      element["signatureValue"] = value;
      return;
    }
  }
}

std::string AddressOf(const Key& key) {
  secp256k1_pubkey pubkey;
  EXPECT_EQ(secp256k1_ec_pubkey_create(SigningContext(), &pubkey, key.data()), 1);
  std::array<std::uint8_t, 65> point{};
  std::size_t len = point.size();
  secp256k1_ec_pubkey_serialize(SigningContext(), point.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed point is a 0x04 prefix, then X and Y of 32 bytes each; the address is taken
  // from those 64 bytes without the prefix.
  return validator::ChecksumAddress(std::span<const std::uint8_t, 64>(point.data() + 1, 64));
}

Recipient::Recipient() {
  key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  BIGNUM* d = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  std::array<std::uint8_t, 32> raw{};
  // Pads on the left to 32 bytes, so a secret with leading zero bytes still gives 64 hex digits.
  BN_bn2binpad(d, raw.data(), 32);
  BN_clear_free(d);
  secret_hex = encoding::HexEncode(raw);
}

Recipient::~Recipient() { EVP_PKEY_free(key); }

EVP_PKEY* PublicKeyFromHex(const std::string& point_hex) {
  auto point = encoding::HexDecode(point_hex);
  EXPECT_TRUE(point.has_value()) << point_hex;
  if (!point) return nullptr;
  char group[] = "secp256k1";
  // The parameters point into `group` and `point` without copying, so both must live until
  // EVP_PKEY_fromdata returns.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params), 1);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

Bytes Encrypt(EVP_PKEY* recipient, const std::string& plain) {
  EVP_PKEY* ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
  Bytes point(65);
  std::size_t point_len = 0;
  EVP_PKEY_get_octet_string_param(ephemeral, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                  &point_len);
  EXPECT_EQ(point_len, 65u);

  EVP_PKEY_CTX* dh = EVP_PKEY_CTX_new(ephemeral, nullptr);
  EVP_PKEY_derive_init(dh);
  EVP_PKEY_derive_set_peer(dh, recipient);
  std::array<std::uint8_t, 32> z{};
  std::size_t z_len = z.size();
  EXPECT_EQ(EVP_PKEY_derive(dh, z.data(), &z_len), 1);
  EXPECT_EQ(z_len, 32u);
  EVP_PKEY_CTX_free(dh);
  EVP_PKEY_free(ephemeral);

  // One round of the KDF: the big-endian counter 1 followed by the shared secret, hashed to 32
  // bytes. The first 16 become the AES key; the last 16 are hashed again into the MAC key.
  Bytes kdf_input = {0, 0, 0, 1};
  kdf_input.insert(kdf_input.end(), z.begin(), z.end());
  std::array<std::uint8_t, 32> derived{};
  SHA256(kdf_input.data(), kdf_input.size(), derived.data());
  std::array<std::uint8_t, 32> mac_key{};
  SHA256(derived.data() + 16, 16, mac_key.data());

  std::array<std::uint8_t, 16> iv{};
  RAND_bytes(iv.data(), iv.size());
  Bytes encrypted(plain.size() + 16);
  int len = 0, final_len = 0;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, derived.data(), iv.data());
  EVP_EncryptUpdate(cipher, encrypted.data(), &len, reinterpret_cast<const std::uint8_t*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(cipher, encrypted.data() + len, &final_len);
  EVP_CIPHER_CTX_free(cipher);
  // CTR adds no padding, so the ciphertext is as long as the text and the 16 spare bytes are cut
  // off.
  encrypted.resize(static_cast<std::size_t>(len + final_len));

  Bytes out(point.begin(), point.begin() + 65);
  out.insert(out.end(), iv.begin(), iv.end());
  out.insert(out.end(), encrypted.begin(), encrypted.end());
  std::array<std::uint8_t, 32> tag{};
  unsigned int tag_len = 0;
  // The tag covers the IV and ciphertext but not the leading 65-byte point. The result is point,
  // IV, ciphertext, tag: 10 bytes of text give 65 + 16 + 10 + 32 = 123.
  HMAC(EVP_sha256(), mac_key.data(), 32, out.data() + 65, out.size() - 65, tag.data(), &tag_len);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::string Base64(const Bytes& bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops. For 4
  // input bytes the buffer is 4 * 2 + 1 = 9 and the text 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace norvanta::claims::test
