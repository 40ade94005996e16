/*
 * Runs the hex, Base64, Base58 and UTF-8 codecs through tables of inputs and expected results.
 * Valid data is checked for its exact output, malformed data for how it is refused: an error text,
 * an offset, a count of bytes written, an empty result or a zero length, depending on the codec.
 * The tests share no state, so a new case is usually just another row.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/encoding/base58.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/encoding/utf8.hpp"

using namespace norvanta;
using namespace norvanta::encoding;

namespace {

// A literal converted to string_view ends at its first NUL, so data with zero bytes is written as
// Bytes{...} in the tables instead.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(EncodingHex, AcceptsBothCasesAndWritesLowerCase) {
  EXPECT_EQ(*HexDecode("00fFaB"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_EQ(HexEncode(Bytes{0x00, 0xff, 0xab}), "00ffab");
  EXPECT_EQ(HexEncode(Bytes{}), "");
  EXPECT_EQ(*HexDecode(""), Bytes{});
}

// "abz" has both faults, three characters and a bad last one, and the bad byte is what gets named.
// The length is blamed when all digits are valid, as in "abc".
TEST(EncodingHex, ReportsTheFirstBadByteBeforeAnOddLength) {
  // Replaces the default "encoding/hex" at the start of the message; rows with {} keep the
  // default.
  const HexOptions short_prefix{.error_prefix = "hex"};
  struct Case {
    std::string text;
    HexOptions options;
    // A printable character is quoted after its code point, as in U+0067 'g'. For the bytes 0x01
    // and 0xE9 the number stands alone, and 0xE9 is reported as a single byte value, not as part
    // of a UTF-8 sequence.
    std::string error;
  } cases[] = {
      {"abc", short_prefix, "hex: odd length hex string"},
      {"ag", short_prefix, "hex: invalid byte: U+0067 'g'"},
      {"abz", short_prefix, "hex: invalid byte: U+007A 'z'"},
      {"0x12", {}, "encoding/hex: invalid byte: U+0078 'x'"},
      {"123", {}, "encoding/hex: odd length hex string"},
      {"12 3", {}, "encoding/hex: invalid byte: U+0020 ' '"},
      {std::string("a\x01", 2), {}, "encoding/hex: invalid byte: U+0001"},
      {"a\xe9", {}, "encoding/hex: invalid byte: U+00E9"},
  };
  for (const auto& c : cases) {
    auto decoded = HexDecode(c.text, c.options);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().Text(), c.error) << c.text;
  }
}

// Whole pairs before the fault stay written and counted: "01020" gives 01 and 02 and then fails on
// the lone last digit, so written is 2.
TEST(EncodingHex, DecodeIntoCountsTheBytesWrittenBeforeAFault) {
  struct Case {
    std::string text;
    std::size_t written;
    bool ok;
  } cases[] = {{"0102", 2, true}, {"0102zz", 2, false}, {"01020", 2, false}, {"z1", 0, false}};
  for (const auto& c : cases) {
    // The 0xee filling differs from the expected bytes, so a decoder that counts bytes without
    // storing them is caught.
    Bytes out(c.text.size() / 2, 0xee);
    auto outcome = HexDecodeInto(AsBytes(c.text), out);
    EXPECT_EQ(outcome.written, c.written) << c.text;
    EXPECT_EQ(!outcome.error, c.ok) << c.text;
    // For "z1" the buffer holds one byte, so begin() + 2 would run past its end.
    if (c.written >= 2) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0x01, 0x02})) << c.text;
    }
  }
}

TEST(EncodingBase64, RoundTripsEachAlphabetAndPadding) {
  struct Case {
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two digits on which the
    // standard and URL-safe alphabets differ.
    Bytes data;
    Base64Encoding encoding;
    std::string text;
  } cases[] = {
      {B(""), kURLEncoding, ""},
      {B("f"), kURLEncoding, "Zg=="},
      {B("fo"), kURLEncoding, "Zm8="},
      {B("foo"), kURLEncoding, "Zm9v"},
      {Bytes{0xfb, 0xff, 0xbf}, kURLEncoding, "-_-_"},
      {Bytes{0xfb, 0xff, 0xbf}, kStdEncoding, "+/+/"},
      {B("abcd"), kStdEncoding, "YWJjZA=="},
      {B("f"), kRawURLEncoding, "Zg"},
      {B("fo"), kRawURLEncoding, "Zm8"},
      {Bytes{0xfb, 0xff}, kRawURLEncoding, "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.data, c.encoding), c.text);
    auto back = Base64Decode(c.text, c.encoding);
    ASSERT_TRUE(back) << c.text << ": " << back.error().Text();
    EXPECT_EQ(*back, c.data) << c.text;
  }
  // 32 bytes are ten groups of three, giving 40 characters, plus two bytes that need three more:
  // 43 without padding.
  EXPECT_EQ(Base64Encode(Bytes(32, 0x5a), kRawURLEncoding).size(), 43u);
  // Line breaks are skipped wherever they fall, between groups here and between the two padding
  // characters in the next line.
  EXPECT_EQ(*Base64Decode("Zm9v\r\nZg==", kURLEncoding), B("foof"));
  EXPECT_EQ(*Base64Decode("Zm9v\nZg=\r\n=\n", kStdEncoding), B("foof"));
}

TEST(EncodingBase64, IsStrictAndNamesTheOffendingInputByte) {
  struct Case {
    std::string text;
    Base64Encoding encoding;
    // Zero-based offset in the text as given. A final group that runs out of characters is
    // reported at the end: "Zm9v\nZg" has 4 + 1 + 2 bytes, hence 7.
    std::size_t at;
  } cases[] = {
      {"Zg", kURLEncoding, 2},        // group cut short: the text's length
      {"Zg=", kURLEncoding, 2},       // one "=" where two are due
      {"Z===", kURLEncoding, 1},      // padding too early in the group
      {"Zm9v+A==", kURLEncoding, 4},  // standard alphabet in URL-safe text
      {"Zm9v-A==", kStdEncoding, 4},  // and the other way round
      {"Zg==Zg==", kURLEncoding, 4},  // data after the padding
      {"=Zg=", kURLEncoding, 0},         {"Zm8=x", kURLEncoding, 4}, {"Zg=x", kStdEncoding, 2},
      {"MDEy*zQ1", kURLEncoding, 4},     {"AAA", kStdEncoding, 3},   {"AAAAAA==AAAA", kStdEncoding, 8},
      {"Zm9v\r\n*AAA", kStdEncoding, 6},                             // line breaks count towards the offset
      {"Zm9v\nZg", kStdEncoding, 7},     {"Z", kRawURLEncoding, 1},  // one character cannot make a byte
      {"Zg==", kRawURLEncoding, 2},                                  // no padding in unpadded text
  };
  for (const auto& c : cases) {
    auto decoded = Base64Decode(c.text, c.encoding);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().Text(), "illegal base64 data at input byte " + std::to_string(c.at)) << c.text;
  }
}

// Leading zero bytes carry no numeric value, so each is written as a "1": two of them give the
// "11" that opens "11233QC4".
TEST(EncodingBase58, MatchesKnownValuesAndRejectsForeignCharacters) {
  struct Case {
    Bytes data;
    std::string text;
  } cases[] = {
      {B("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {Bytes{0, 0, 0x28, 0x7f, 0xb4, 0xcd}, "11233QC4"},
      {Bytes{}, ""},
      {Bytes{0}, "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base58Encode(c.data), c.text);
    EXPECT_EQ(Base58Decode(c.text), c.data) << c.text;
  }
  // The decoder returns plain bytes, so a refusal shows as an empty result, the same as for empty
  // text. One foreign character, such as the space inside the longer sample, voids the whole input
  // and not just the rest of it.
  for (const char* invalid : {"0", "O", "I", "l", "2NEpo7TZ RR", "+"}) {
    EXPECT_TRUE(Base58Decode(invalid).empty()) << invalid;
  }
}

// The one UTF-8 decoder: only well-formed sequences decode; everything else is refused, and read
// as U+FFFD one byte at a time.
TEST(EncodingUtf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    std::size_t length;  // 0: refused
    char32_t rune;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE2\x82\xAC", 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // a continuation byte alone
      {"\xC3\x28", 0, 0},          // a lead byte without its continuation
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t rune = 0;
    EXPECT_EQ(DecodeRune(c.text, 0, rune), c.length) << HexEncode(B(c.text));
    // For refused input the length of 0 is the whole contract; the rune is not checked and callers
    // should not read it.
    if (c.length > 0) {
      EXPECT_EQ(rune, c.rune) << HexEncode(B(c.text));
    }
  }
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\x28\xFF";
  std::u32string out;
  // NextCodePoint moves pos forward itself, by one byte for malformed input, and the loop ends
  // only because of that. C3 28 therefore gives U+FFFD and then "(", since the 28 is read again on
  // its own.
  for (std::size_t pos = 0; pos < s.size();) out += NextCodePoint(s, pos);
  EXPECT_EQ(out, U"a\u00E9\u20AC\U0001F600\uFFFD(\uFFFD");
  EXPECT_EQ(ToUtf8(U"a\u00E9\U0001F600\xD800"), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

}  // namespace
