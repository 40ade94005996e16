#include "claims/claim/text_case.hpp"

#include <string>

#include <gtest/gtest.h>

namespace norvanta::claims::claim {
namespace {

// Claim ids, member names and issuer addresses are compared with these rules; the cases pin
// down where they go beyond ASCII and where they stop.
TEST(TextCase, EqualFoldRules) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"cert:hash:0xAB", "CERT:HASH:0xab", true},
      {"0xAbC", "0xabd", false},
      {"abc", "abcd", false},
      {"\xC3\x84rger", "\xC3\xA4RGER", true},  // U+00C4 and U+00E4
      {"\xE2\x84\xAA", "k", true},             // Kelvin sign
      {"\xC5\xBF", "S", true},                 // long s
      {"\xCF\x82", "\xCE\xA3", true},          // final sigma and capital sigma
      {"\xC4\xB0", "i", true},                 // capital I with dot
      {"\xC4\xB1", "I", true},                 // dotless i
      {"\xC3\x9F", "SS", false},               // sharp s: no one-to-many folding
      {"a\xFF", "A\xFF", true},                // invalid bytes match themselves
      {"\xFF", "\xFE", false},
      {"\xEF\xBF\xBD", "\xFF", false},  // U+FFFD is not an invalid byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(TextCase, ToLowerMapsLettersAndKeepsInvalidBytes) {
  EXPECT_EQ(ToLower("0xAbCDef"), "0xabcdef");
  EXPECT_EQ(ToLower("\xC3\x84\xC3\x96 \xE2\x84\xAA \xC4\xB0"), "\xC3\xA4\xC3\xB6 k i");
  EXPECT_EQ(ToLower("\xFFX\xC3"), "\xFFx\xC3");
}

}  // namespace
}  // namespace norvanta::claims::claim
