// Key material in logs: only digests, lengths, a password flag and the algorithm.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/records/encryption_keys.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/logs/logger.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

// The three values differ, so a leak of one can be recognised in the captured text. The first two
// have 64 characters, the number the length attributes must report.
const std::string kKey = "8f3a9c0d1e2b4f5a6c7d8e9fa0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9";
const std::string kProtected = "0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de";
const std::string kPassword = "5HqlKDQ3eQqjKJhwTyI0CJuo9PuYohUmb3qU2rmiKQumzUDbxHY";

// Keeps the group's own order, so comparing the result checks the sequence of the attributes as
// well as their names.
std::vector<std::string> Keys(const logs::Value& group) {
  std::vector<std::string> keys;
  for (const logs::Attr& a : group.AsGroup()) keys.push_back(a.key);
  return keys;
}

TEST(EncryptionKeysLog, SixAttributesInOrderWithDigestsOnly) {
  const EncryptionKeys keys{kKey, kPassword, kProtected, "xor-b58"};
  const logs::Value v = keys.LogValue();
  ASSERT_EQ(v.kind(), logs::Value::Kind::Group);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"encryption_key", "encryption_key_length", "encrypted_encryption_key",
                                               "encrypted_encryption_key_length", "has_password", "algorithm"}));
  const auto& a = v.AsGroup();
  EXPECT_EQ(a[0].value, logs::Value::String(crypto::KeyDigest(kKey)));
  EXPECT_EQ(a[1].value, logs::Value::Int64(64));
  EXPECT_EQ(a[2].value, logs::Value::String(crypto::KeyDigest(kProtected)));
  EXPECT_EQ(a[3].value, logs::Value::Int64(64));
  // The password leaves no digest and no length, just the fact that one is set.
  EXPECT_EQ(a[4].value, logs::Value::Bool(true));
  EXPECT_EQ(a[5].value, logs::Value::String("xor-b58"));

  // The capture has to exist before the record is written, or the text searched below would lack
  // it.
  test_support::LogCapture capture;
  logs::Info(Context(), "Generated encryption keys", {logs::Attr("keys", keys)});
  const std::string text = capture.Text();
  // Finding the digest first proves that the record was captured. Without this check, the search
  // for the plain values would also pass on an empty log.
  EXPECT_NE(text.find(crypto::KeyDigest(kKey)), std::string::npos) << text;
  for (const std::string& secret : {kKey, kProtected, kPassword}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST(EncryptionKeysLog, OnlyTheKeyStillGivesTheWholeGroup) {
  EncryptionKeys keys;
  keys.EncryptionKey = kKey;
  // The value is given a name because the group read from it may refer into it, and a temporary
  // would be gone after the statement.
  const logs::Value value = keys.LogValue();
  const auto& a = value.AsGroup();
  // An assertion, not an expectation: indexing a shorter group below would be undefined behaviour.
  ASSERT_EQ(a.size(), 6u);
  // A missing protected key is logged as empty text, not as the digest of an empty string, so it
  // cannot be taken for a real key.
  EXPECT_EQ(a[2].value, logs::Value::String(""));
  EXPECT_EQ(a[3].value, logs::Value::Int64(0));
  EXPECT_EQ(a[4].value, logs::Value::Bool(false));
  EXPECT_EQ(a[5].value, logs::Value::String(""));
}

}  // namespace
}  // namespace norvanta::operations
