/*
 * Checks the decryption of claims from key text to parsed document. The fixture's Encrypt makes a
 * ciphertext for a Recipient, EncryptedClaim wraps its Base64 text in a claim, and the decryptor
 * has to give the plain claim back. The other tests damage one input at a time, be it key,
 * ciphertext, plain text, id or Base64, and check which error comes out. The last test runs a
 * success and two failures and searches the log for the key.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/decryptor/ecies.hpp"
#include "log_capture.hpp"
#include "platform/crypto/keccak.hpp"
#include "support/claim_fixtures.hpp"

namespace norvanta::claims::decryptor {
namespace {

using claim::Claim;
using nlohmann::json;
using test::Base64;
using test::Bytes;
using test::Encrypt;
using test::KeyBytes;
using test::Recipient;

// The Base64 text is not checked here, which lets tests pass in damaged text and have the
// decryptor meet it.
Claim EncryptedClaim(const std::string& base64, const std::string& algorithm = "ECIES") {
  auto claim = Claim::FromJSON(json{{"@context", std::string(claim::kSchemaEncryptedClaimV1)},
                                    {"@id", "cert:hash:0x01"},
                                    {"claim", base64},
                                    {"algorithm", algorithm}});
  EXPECT_TRUE(claim.has_value());
  return *claim;
}

const std::string kPlainClaim =
    R"({"@context":"https://schema.norvanta.com/claim/v2","@id":"cert:hash:0x01","scope":"register","n":7})";

TEST(Decrypt, OpensAClaimEncryptedIndependently) {
  Recipient recipient;
  Claim encrypted = EncryptedClaim(Base64(Encrypt(recipient.key, kPlainClaim)));
  // Kept to show that decryption leaves the encrypted claim unchanged.
  const json before = encrypted.Document();
  const std::string key_copy = recipient.secret_hex;

  defaultClaimDecryptor decryptor;
  auto plain = decryptor.Decrypt(Context(), encrypted, KeyBytes(recipient.secret_hex));
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->Document()["scope"], "register");
  // The plain text has the integer 7, and it must come back as a floating-point number. The
  // comparison below would not notice the difference, since nlohmann treats 7 and 7.0 as equal.
  EXPECT_TRUE(plain->Document()["n"].is_number_float());
  EXPECT_EQ(plain->Document(), json::parse(kPlainClaim));
  EXPECT_FALSE(plain->SameDocument(encrypted));
  EXPECT_EQ(encrypted.Document(), before);
  EXPECT_EQ(recipient.secret_hex, key_copy);

  // Upper-case key digits, another "algorithm" and line breaks in the Base64 text are all fine.
  std::string upper = recipient.secret_hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string wrapped = Base64(Encrypt(recipient.key, kPlainClaim));
  // The later position goes first, so that the break at 10 does not shift it.
  wrapped.insert(64, "\r\n");
  wrapped.insert(10, "\n");
  auto again = decryptor.Decrypt(Context(), EncryptedClaim(wrapped, "RSA"), KeyBytes(upper));
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(again->Document()["n"].get<double>(), 7.0);
}

TEST(Decrypt, RefusesUnusableKeys) {
  Recipient recipient;
  Claim encrypted = EncryptedClaim(Base64(Encrypt(recipient.key, kPlainClaim)));
  // The key is passed as hex text and must give 32 bytes with a value from 1 to N - 1. The "0x"
  // case replaces two digits and keeps 64 characters, so it is the "x" that fails and not the
  // length. With 63 digits the count is odd, and 62 digits make just 31 bytes.
  struct Case {
    std::string key;
    std::string error;
  } cases[] = {
      {"0x" + recipient.secret_hex.substr(2), "encoding/hex: invalid byte: U+0078 'x'"},
      {recipient.secret_hex.substr(0, 63), "encoding/hex: odd length hex string"},
      {recipient.secret_hex.substr(0, 62), "invalid length, need 256 bits"},
      {"", "invalid length, need 256 bits"},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", "invalid private key, >=N"},
      {std::string(64, 'f'), "invalid private key, >=N"},
      {std::string(64, '0'), "invalid private key, zero or negative"},
  };
  defaultClaimDecryptor decryptor;
  for (const auto& c : cases) {
    auto result = decryptor.Decrypt(Context(), encrypted, KeyBytes(c.key));
    ASSERT_FALSE(result.has_value()) << c.key;
    EXPECT_EQ(result.error().Text(), c.error) << c.key;
  }
  // A valid key that is not the recipient's fails the tag check.
  Recipient other;
  auto wrong = decryptor.Decrypt(Context(), encrypted, KeyBytes(other.secret_hex));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(errors::Is(wrong.error(), ErrInvalidMessage));
}

TEST(Decrypt, RefusesDamagedCiphertexts) {
  Recipient recipient;
  // The ciphertext starts with an uncompressed point: a form byte, then x in bytes 1 to 32 and y
  // in bytes 33 to 64. The counter block begins at byte 65, the encrypted text follows, and the
  // tag comes last.
  const Bytes good = Encrypt(recipient.key, kPlainClaim);
  struct Case {
    const char* name;
    Bytes ciphertext;
    const Err* error;
  };
  // Changes a single bit in a copy, so the cases do not affect each other.
  auto flipped = [&](std::size_t at) {
    Bytes c = good;
    c[at] ^= 0x01;
    return c;
  };
  auto first_byte = [&](std::uint8_t b) {
    Bytes c = good;
    c[0] = b;
    return c;
  };
  // A compressed point has form byte 2 for an even y and 3 for an odd one. Byte 64 is the last of
  // y, so its lowest bit decides.
  Bytes compressed = {static_cast<std::uint8_t>(2 + (good[64] & 1))};  // the same point, compressed form
  // Takes over x alone; the next line skips y and keeps the rest. The result is still longer than
  // 113 bytes, so it is the form that gets refused and not the length.
  compressed.insert(compressed.end(), good.begin() + 1, good.begin() + 33);
  compressed.insert(compressed.end(), good.begin() + 65, good.end());
  Bytes off_curve = good;
  // Changes the lowest bit of y while x stays, so the pair no longer fits the curve.
  off_curve[64] ^= 0x01;
  // One byte less than the ciphertext of an empty plain text.
  Bytes short_message(good.begin(), good.begin() + 112);
  // Damage to the point gives ErrInvalidPublicKey. Damage behind it, or too few bytes, gives
  // ErrInvalidMessage.
  const Case cases[] = {
      {"flip in counter block", flipped(65), &ErrInvalidMessage},
      {"flip in encrypted text", flipped(90), &ErrInvalidMessage},
      {"flip in tag", flipped(good.size() - 1), &ErrInvalidMessage},
      {"empty", {}, &ErrInvalidMessage},
      {"shorter than 113 bytes", short_message, &ErrInvalidMessage},
      {"compressed marker", first_byte(2), &ErrInvalidPublicKey},
      {"compressed ephemeral key", compressed, &ErrInvalidPublicKey},
      {"unknown point form", first_byte(5), &ErrInvalidPublicKey},
      {"hybrid point form", first_byte(6), &ErrInvalidPublicKey},
      {"point off the curve", off_curve, &ErrInvalidPublicKey},
  };
  defaultClaimDecryptor decryptor;
  for (const auto& c : cases) {
    auto result = decryptor.Decrypt(Context(), EncryptedClaim(Base64(c.ciphertext)), KeyBytes(recipient.secret_hex));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().Text(), c.error->Text()) << c.name;
  }
}

TEST(Decrypt, PlainTextMustBeAClaimObject) {
  Recipient recipient;
  defaultClaimDecryptor decryptor;
  // These texts are encrypted properly, so decryption itself succeeds and the refusal comes from
  // reading the result as a claim.
  for (const std::string plain : {"", "null", "[1]", "{\"a\":"}) {
    Bytes c = Encrypt(recipient.key, plain);
    if (plain.empty()) {
      // With nothing to encrypt, 113 bytes of point, counter block and tag remain, the least that
      // passes the length check.
      EXPECT_EQ(c.size(), 113u);
    }
    auto result = decryptor.Decrypt(Context(), EncryptedClaim(Base64(c)), KeyBytes(recipient.secret_hex));
    ASSERT_FALSE(result.has_value()) << plain;
    // The errors for bad ciphertexts start with "ecies:", so another text shows that this stage
    // was passed.
    EXPECT_FALSE(result.error().Text().starts_with("ecies:")) << plain;
  }
}

TEST(Decrypt, TypedViewAndBase64Failures) {
  Recipient recipient;
  defaultClaimDecryptor decryptor;
  // FromJSON accepts a claim without "@id"; the missing field is noticed when Decrypt reads it.
  auto no_id = Claim::FromJSON(json{{"claim", "AAAA"}});
  ASSERT_TRUE(no_id.has_value());
  auto result = decryptor.Decrypt(Context(), *no_id, KeyBytes(recipient.secret_hex));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "missing valid id field");

  // In order: a length that is not a multiple of four, too much padding, padding inside a group, a
  // character outside the alphabet, and data after the padding.
  for (const char* text : {"AAA", "A===", "AA=A", "AAAA*AAA", "AAAAAA==AAAA"}) {
    auto bad = decryptor.Decrypt(Context(), EncryptedClaim(text), KeyBytes(recipient.secret_hex));
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_TRUE(bad.error().Text().starts_with("illegal base64 data at input byte"))
        << text << ": " << bad.error().Text();
  }
}

TEST(Decrypt, KeyMaterialNeverReachesALog) {
  Recipient recipient;
  // The capture has to exist before the first call, or that call's records would be missed.
  test::LogCapture capture;
  defaultClaimDecryptor decryptor;
  ASSERT_TRUE(decryptor.Decrypt(Context(), EncryptedClaim(Base64(Encrypt(recipient.key, kPlainClaim))),
                                KeyBytes(recipient.secret_hex)));
  // "AAAA" is valid Base64 but decodes to three bytes, so this fails as too short a message and
  // gives the failure path a chance to log.
  ASSERT_FALSE(decryptor.Decrypt(Context(), EncryptedClaim("AAAA"), KeyBytes(recipient.secret_hex)));
  auto no_id = Claim::FromJSON(json{{"claim", "AAAA"}});
  ASSERT_FALSE(decryptor.Decrypt(Context(), *no_id, KeyBytes(recipient.secret_hex)));
  for (const auto& record : capture.Records()) {
    // Searching for the first 16 digits also finds a key that was cut short in the log.
    EXPECT_EQ(record.message.find(recipient.secret_hex.substr(0, 16)), std::string::npos);
    // Attributes are searched as well as the message, since a value can be logged in either.
    for (const auto& attr : record.attrs) {
      EXPECT_EQ(attr.value.Text().find(recipient.secret_hex.substr(0, 16)), std::string::npos) << attr.key;
    }
  }
}

}  // namespace
}  // namespace norvanta::claims::decryptor
