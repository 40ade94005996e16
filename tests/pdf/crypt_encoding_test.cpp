/*
 * Fixes the text forms of binary data with known pairs, mostly checked in both directions, and
 * with inputs that must be refused. The three encodings report bad input differently: Base58 gives
 * an empty result, the other two an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf/crypt/encoding.hpp"

using namespace norvanta;
using namespace norvanta::pdf::crypt;

namespace {

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Encoding, Base58MatchesKnownValues) {
  struct Case {
    Bytes data;
    std::string text;
  } cases[] = {
      {B("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {Bytes{0, 0, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
      {Bytes{}, ""},
      {Bytes{0}, "1"},
  };
  // Each leading zero byte becomes one "1", so 00 00 28 7f b4 cd starts with "11".
  for (const auto& c : cases) {
    EXPECT_EQ(Base58Encode(c.data), c.text);
    EXPECT_EQ(Base58Decode(c.text), c.data) << c.text;
  }
  for (const char* invalid : {"0", "O", "I", "l", "2NEpo7TZ RR", "+"}) {
    // Decoding an empty text gives the same empty result, so a caller cannot tell the two apart by
    // it.
    EXPECT_TRUE(Base58Decode(invalid).empty()) << invalid;
  }
}

TEST(Encoding, Base64URLIsStrictAboutPadding) {
  struct Case {
    Bytes data;
    std::string text;
  } cases[] = {
      {B(""), ""},  {B("f"), "Zg=="}, {B("fo"), "Zm8="}, {B("foo"), "Zm9v"},
      {Bytes{0xfb, 0xff, 0xbf}, "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64URLEncode(c.data), c.text);
    auto back = Base64URLDecode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.data);
  }
  // Line breaks are skipped, whereas the list below refuses missing padding, data after padding
  // and the "+" of the standard alphabet.
  EXPECT_EQ(*Base64URLDecode("Zm9v\r\nZg=="), B("foof"));
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v+A==", "Zg==Zg==", "=Zg=", "Zm8=x"}) {
    EXPECT_FALSE(Base64URLDecode(bad)) << bad;
  }
}

TEST(Encoding, HexAcceptsBothCasesAndReportsTheBadByte) {
  EXPECT_EQ(*HexDecode("00fFaB"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_EQ(HexEncode(Bytes{0x00, 0xff, 0xab}), "00ffab");
  EXPECT_EQ(HexDecode("abc").error().Text(), "hex: odd length hex string");
  EXPECT_EQ(HexDecode("ag").error().Text(), "hex: invalid byte: U+0067 'g'");
  // Three digits are also an odd number, but the bad digit is reported first; "abc" gets the
  // length error because its digits are all valid.
  EXPECT_EQ(HexDecode("abz").error().Text(), "hex: invalid byte: U+007A 'z'");
}

}  // namespace
