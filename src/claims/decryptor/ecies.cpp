/*
 * Checks the message's form and length, derives the AES and MAC keys from the shared secret,
 * verifies the tag and only then decrypts. Secrets sit in Secret buffers whose destructors wipe
 * them, so the early returns need no cleanup of their own. The plain text is handed to the caller,
 * who owns it from then on.
 */
#include "claims/decryptor/ecies.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include "platform/crypto/secp256k1_context.hpp"
#include "platform/crypto/wipe.hpp"

namespace norvanta::claims::decryptor {

const Err ErrInvalidMessage = Err::New("ecies: invalid message");
const Err ErrInvalidPublicKey = Err::New("ecies: invalid public key");
const Err ErrSharedKeyIsPointAtInfinity = Err::New("ecies: shared key is point at infinity");

namespace {

constexpr std::size_t kPointLen = 65;
constexpr std::size_t kBlockLen = 16;
constexpr std::size_t kTagLen = 32;

// Secret bytes that are wiped when they go out of scope.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  ~Secret() { crypto::Wipe(bytes); }
  std::uint8_t* data() { return bytes.data(); }
};

// Replaces libsecp256k1's default ECDH hash, which would give a SHA-256 digest instead of the raw
// x coordinate that the KDF takes. Returning 1 reports success; 0 would make secp256k1_ecdh fail.
int CopyX(unsigned char* output, const unsigned char* x32, const unsigned char*, void*) {
  std::memcpy(output, x32, 32);
  return 1;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

Result<std::vector<std::uint8_t>> EciesDecrypt(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t> c) {
  if (c.empty()) return Fail(ErrInvalidMessage);
  // The prefix is judged before the length: a lone byte 5 is an invalid public key, a lone byte 4
  // an invalid message. Prefixes 2 and 3 pass here but are refused below once the length is right.
  if (c[0] != 2 && c[0] != 3 && c[0] != 4) return Fail(ErrInvalidPublicKey);
  // The minimum is 65 + 32 + 16 = 113 bytes, which is a message with empty text.
  if (c.size() < kPointLen + kTagLen + kBlockLen) return Fail(ErrInvalidMessage);
  // EVP_DecryptUpdate takes its length as an int, so this bound keeps the later cast from
  // overflowing.
  if (c.size() > static_cast<std::size_t>(INT_MAX)) return Fail(ErrInvalidMessage);
  // Only the uncompressed form is taken, and it must lie on the curve.
  const secp256k1_context* ctx = crypto::Secp256k1Context();
  secp256k1_pubkey ephemeral;
  if (c[0] != 4 || secp256k1_ec_pubkey_parse(ctx, &ephemeral, c.data(), kPointLen) != 1) {
    return Fail(ErrInvalidPublicKey);
  }

  Secret<32> z;
  // Gives 0 for a scalar that is zero or not below the group order.
  if (secp256k1_ecdh(ctx, z.data(), &ephemeral, d.data(), CopyX, nullptr) != 1) {
    return Fail(ErrSharedKeyIsPointAtInfinity);
  }

  // Concatenation KDF: SHA-256(counter 1 || Z || empty shared info).
  Secret<32> derived;
  {
    Secret<4 + 32> input;
    // The counter is four bytes big-endian, 00 00 00 01. One 32-byte digest fills both 16-byte key
    // halves, so no second round is needed.
    input.bytes[3] = 1;
    std::memcpy(input.data() + 4, z.data(), 32);
    SHA256(input.data(), input.bytes.size(), derived.data());
  }
  Secret<32> mac_key;
  SHA256(derived.data() + 16, 16, mac_key.data());

  // In a 120-byte message this is 23 bytes from offset 65, a 16-byte counter block and 7 of text;
  // the tag starts at offset 88.
  const std::span<const std::uint8_t> authenticated = c.subspan(kPointLen, c.size() - kPointLen - kTagLen);
  const std::span<const std::uint8_t> tag = c.subspan(c.size() - kTagLen);
  Secret<32> expected;
  unsigned int expected_len = 0;
  if (HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.bytes.size()), authenticated.data(),
           authenticated.size(), expected.data(), &expected_len) == nullptr ||
      expected_len != kTagLen) {
    return Fail("ecies: unable to compute the message tag");
  }
  // Compared in constant time and before decryption, because CTR mode alone cannot tell altered
  // text from genuine text.
  if (CRYPTO_memcmp(expected.data(), tag.data(), kTagLen) != 0) return Fail(ErrInvalidMessage);

  const std::uint8_t* counter_block = authenticated.data();
  const std::span<const std::uint8_t> encrypted = authenticated.subspan(kBlockLen);
  // The spare block keeps the output pointer valid when the text is empty; the final resize cuts
  // it off.
  std::vector<std::uint8_t> plain(encrypted.size() + kBlockLen);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher(EVP_CIPHER_CTX_new());
  int out_len = 0;
  int final_len = 0;
  // AES-128 reads just the first 16 bytes of derived; the other half went into the MAC key.
  if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_aes_128_ctr(), nullptr, derived.data(), counter_block) != 1 ||
      (!encrypted.empty() && EVP_DecryptUpdate(cipher.get(), plain.data(), &out_len, encrypted.data(),
                                               static_cast<int>(encrypted.size())) != 1) ||
      EVP_DecryptFinal_ex(cipher.get(), plain.data() + out_len, &final_len) != 1) {
    crypto::Wipe(plain);
    return Fail("ecies: decryption failed");
  }
  plain.resize(static_cast<std::size_t>(out_len + final_len));
  return plain;
}

}  // namespace norvanta::claims::decryptor
