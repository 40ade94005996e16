/*
 * Exercises the encrypted form of archived documents from the key check to the recovered bytes.
 * The helpers wrap strings in streams for EncryptFile and DecryptFile, and the cases then look at
 * the stored layout, at the order in which faults are reported, and at keys that first have to be
 * opened with a password. One test opens the result with libsodium directly, so that the format is
 * not judged by its own code alone.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <sodium.h>

#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/crypt/document_keys.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/encoding/hex.hpp"

using namespace norvanta;
using namespace norvanta::pdf::crypt;
using namespace norvanta::encoding;

namespace {

// 64 hex digits for 32 bytes. Cutting the first two digits gives a 31-byte key and adding two
// gives 33 bytes, which is how the size cases below are made.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

Result<std::string> Encrypt(const std::string& plain, std::string_view key = kKey) {
  std::istringstream in(plain);
  return EncryptFile(Context(), in, key);
}

// With the default empty password the key is used directly; a password makes the algorithm name
// decide how the key is opened first.
Result<std::string> Decrypt(const std::string& data, std::string_view key = kKey, std::string_view password = "",
                            std::string_view algorithm = "") {
  std::istringstream in(data);
  return DecryptFile(Context(), in, key, password, algorithm);
}

TEST(ArchiveCipher, RoundTripsWithAFreshNonceInTheStoredLayout) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Without it the string would end at the embedded
  // zero byte and the binary part would go untested.
  const std::string plain = "%PDF-1.7\n\0binary\xff tail"s;
  auto a = Encrypt(plain);
  auto b = Encrypt(plain);
  ASSERT_TRUE(a && b);
  // 41 is one method byte, a 24-byte nonce and a 16-byte authenticator. The 22 bytes of this text
  // therefore become 63.
  ASSERT_EQ(a->size(), plain.size() + 41);
  EXPECT_EQ((*a)[0], '\0');
  EXPECT_NE(a->substr(1, 24), b->substr(1, 24)) << "nonce must be fresh";
  EXPECT_NE(*a, *b);
  auto back = Decrypt(*a);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, plain);

  // The layout is plain secretbox: authenticator then ciphertext, after method byte and nonce.
  auto key = HexDecode(kKey);
  std::string opened(plain.size(), '\0');
  // The box starts at offset 25, after the method byte and the nonce at 1 to 24. For this text it
  // is 63 - 25 = 38 bytes long, the authenticator and 22 bytes of ciphertext.
  ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                       reinterpret_cast<const unsigned char*>(a->data()) + 25, a->size() - 25,
                                       reinterpret_cast<const unsigned char*>(a->data()) + 1, key->data()),
            0);
  EXPECT_EQ(opened, plain);
}

TEST(ArchiveCipher, LargeDocumentRoundTrips) {
  std::string plain(3 * (1 << 20) + 17, '\0');
  // i * 131 alone would repeat every 256 bytes; adding i / 7 makes neighbouring stretches differ,
  // so blocks that are swapped or repeated show up.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 131 + i / 7);
  auto sealed = Encrypt(plain);
  ASSERT_TRUE(sealed);
  auto back = Decrypt(*sealed);
  ASSERT_TRUE(back);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(*back == plain);
}

TEST(ArchiveCipher, EmptyDocumentIsTheBareHeader) {
  auto sealed = Encrypt("");
  ASSERT_TRUE(sealed);
  // Even an empty document carries its authenticator, so 41 bytes is the smallest valid size and
  // 40 is already too short.
  EXPECT_EQ(sealed->size(), 41u);
  auto back = Decrypt(*sealed);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, "");
}

TEST(ArchiveCipher, RejectsMalformedData) {
  auto sealed = Encrypt("document");
  ASSERT_TRUE(sealed);
  std::string tampered = *sealed;
  // The last of 8 + 41 = 49 bytes belongs to the ciphertext, while byte 30 changed below lies in
  // the authenticator at 25 to 40. Both must fail alike.
  tampered.back() ^= 1;
  std::string wrong_mac = *sealed;
  wrong_mac[30] ^= 1;
  // Long enough to pass the length check, so only the method byte can be the reason for refusal.
  // The one-byte case with the same method shows that the method is looked at before the full
  // length.
  std::string method_one(41, '\0');
  method_one[0] = 1;
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    const char* message;
  } cases[] = {
      {"empty", "", kKey, "encrypted data too short"},
      {"40 bytes", std::string(40, '\0'), kKey, "encrypted data too short"},
      {"method 1", method_one, kKey, "file encryption method not supported"},
      {"method 1, short", "\x01", kKey, "file encryption method not supported"},
      {"changed ciphertext", tampered, kKey, "file decryption error"},
      {"changed authenticator", wrong_mac, kKey, "file decryption error"},
      {"wrong key", *sealed, std::string(64, 'a'), "file decryption error"},
      {"31-byte key", *sealed, kKey.substr(2), "key must be 32 bytes"},
      {"33-byte key", *sealed, kKey + "20", "key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    auto r = Decrypt(c.data, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.message) << c.name;
  }
}

TEST(ArchiveCipher, EncryptChecksTheKey) {
  for (std::string key : {kKey.substr(2), kKey + "20", std::string()}) {
    auto r = Encrypt("x", key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "key must be 32 bytes") << key;
  }
  // Replacing two digits keeps the length at 64, so the refusal must come from the digits and not
  // from the key size.
  auto bad_hex = Encrypt("x", "zz" + kKey.substr(2));
  ASSERT_FALSE(bad_hex);
  EXPECT_NE(bad_hex.error().Text().find("invalid byte"), std::string::npos);
}

TEST(ArchiveCipher, KeyIsCheckedBeforeTheData) {
  // Empty data would be refused as too short on its own, so getting the key error proves the
  // order. The unknown algorithm below is likewise reported ahead of the data.
  auto r = Decrypt("", kKey.substr(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "key must be 32 bytes");
  auto unknown = Decrypt("", kKey, "secret", "rot13");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "password encryption algorithm unknown");
}

TEST(ArchiveCipher, ProtectedKeysOpenTheFile) {
  auto keys = GenerateDigitalArchiveEncryptionKeys("xor-b58");
  ASSERT_TRUE(keys);
  auto sealed = Encrypt("secret document", keys->EncryptionKeyHex());
  ASSERT_TRUE(sealed);

  // The stored key is the encryption key XORed with a random pad, and the password is that pad in
  // Base58; XORing again gives back the key.
  auto b58 = Decrypt(*sealed, HexEncode(keys->XORKey), keys->Password, "xor-b58");
  ASSERT_TRUE(b58) << b58.error().Text();
  EXPECT_EQ(*b58, "secret document");

  auto protected_key = EncryptXORArgon2(keys->EncryptionKey, "pass phrase");
  ASSERT_TRUE(protected_key);
  // "xor-argon" takes the hex form of the "salt:encryptedKey" text.
  auto argon = Decrypt(*sealed, HexEncode(AsBytes(*protected_key)), "pass phrase", "xor-argon");
  ASSERT_TRUE(argon) << argon.error().Text();
  EXPECT_EQ(*argon, "secret document");
  // A wrong password still yields 32 bytes, just not the right ones, so it is noticed only when
  // the authenticator fails to match.
  auto wrong = Decrypt(*sealed, HexEncode(AsBytes(*protected_key)), "other", "xor-argon");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "file decryption error");

  // Without a password the key is used as given, whatever the algorithm says.
  auto plain_key = Decrypt(*sealed, keys->EncryptionKeyHex(), "", "xor-argon");
  ASSERT_TRUE(plain_key);
  EXPECT_EQ(*plain_key, "secret document");

  // A wrong Base58 pad shows up as a wrong or missing key.
  auto invalid_pad = Decrypt(*sealed, HexEncode(keys->XORKey), "0OIl", "xor-b58");
  ASSERT_FALSE(invalid_pad);
  EXPECT_EQ(invalid_pad.error().Text(), "key must be 32 bytes");
}

TEST(ArchiveCipher, DecryptEncryptionKeyReturnsText) {
  const std::string inner = "f00dfeed";
  auto sealed = Encrypt(inner);
  ASSERT_TRUE(sealed);
  auto key = DecryptEncryptionKey(Context(), *sealed, kKey, "", "");
  ASSERT_TRUE(key);
  // The decrypted bytes come back as they are: eight characters here, not the four bytes they
  // would spell in hex.
  EXPECT_EQ(*key, inner);
}

}  // namespace
