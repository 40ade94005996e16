/*
 * Pins down the exact text that CanonicalJSON writes and the digests that the Keccak-256 code
 * gives. Table cases compare whole strings, so number form, escapes, member order and missing
 * white space are all fixed at once. Further tests cover input with no canonical form, which must
 * give an error and no text. The hash is checked against known digests first, and the streaming
 * hasher then against the one-shot function.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/canonical_json.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::claims::claim {
namespace {

using nlohmann::json;

struct CanonicalCase {
  const char* name;
  json value;
  std::string expected;
};

// OneAndZeros(3) gives "1000".
std::string OneAndZeros(int zeros) { return "1" + std::string(static_cast<std::size_t>(zeros), '0'); }

TEST(CanonicalJSON, WritesTheFixedForm) {
  // A whole number is written in full digits, anything else as one digit, a point, at least one
  // more digit and an exponent: 123.4 gives 1.234E2 and 0.5 gives 5.0E-1. Large values use the
  // shortest digits that read back as the same double, padded with zeros: the largest double has
  // 17 digits and 292 zeros, 309 places in all.
  const CanonicalCase cases[] = {
      {"integral", 120.0, "120"},
      {"negative integral", -120.0, "-120"},
      {"large integral", 123456.0, "123456"},
      {"1e21 in full", 1e21, OneAndZeros(21)},
      {"1e22 in full", 1e22, OneAndZeros(22)},
      {"1e300 in full", 1e300, OneAndZeros(300)},
      {"max double", 1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {"2^53 + 1 reads back as 2^53", 9007199254740993.0, "9007199254740992"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "0"},
      {"half", 0.5, "5.0E-1"},
      {"one and a half", 1.5, "1.5E0"},
      {"123.4", 123.4, "1.234E2"},
      {"-0.001", -0.001, "-1.0E-3"},
      {"0.1", 0.1, "1.0E-1"},
      {"0.3", 0.3, "3.0E-1"},
      {"small", 1e-7, "1.0E-7"},
      {"negative small", -2.5e-10, "-2.5E-10"},
      {"many digits", 123456789012.5, "1.234567890125E11"},
      {"smallest subnormal", 5e-324, "5.0E-324"},
      {"integer types write as doubles", json(7), "7"},
      {"literals", json::array({true, false, nullptr}), "[true,false,null]"},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, R"({"a":[],"b":{}})"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls upper-case hex", std::string("\x01\x1f\x0b", 3) + std::string(1, '\0'),
       R"("\u0001\u001F\u000B\u0000")"},
      {"html characters and slash unchanged", "</a>&'", R"("</a>&'")"},
      {"DEL unchanged", "\x7f", "\"\x7f\""},
      {"non-ASCII unchanged", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      // Unsigned byte order: "z" (0x7a) before "é" (0xc3 0xa9); upper case before lower case.
      {"member order by bytes",
       json{{"b", 1.0}, {"a", 2.0}, {"B", 3.0}, {"\xc3\xa9", 4.0}, {"z", 5.0}, {"aa", 6.0}, {"", 7.0}},
       "{\"\":7,\"B\":3,\"a\":2,\"aa\":6,\"b\":1,\"z\":5,\"\xc3\xa9\":4}"},
      {"escaped member names", json{{"k\"\x01", 1.0}}, R"({"k\"\u0001":1})"},
      {"nested, no white space", json{{"o", {{"y", json::array({1.0, {{"b", 0.25}, {"a", "x"}}})}}}},
       R"({"o":{"y":[1,{"a":"x","b":2.5E-1}]}})"},
  };
  for (const auto& c : cases) {
    auto text = CanonicalJSON(c.value);
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().Text();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(CanonicalJSON, RefusesTextThatIsNotUtf8) {
  // In order: a byte that UTF-8 never uses, a sequence cut short, an overlong form, a surrogate,
  // and a code point above U+10FFFF.
  const std::string bad[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const auto& text : bad) {
    // The text is tried as a value and then as a member name, since both end up in the output.
    EXPECT_FALSE(CanonicalJSON(json{{"note", text}}).has_value()) << testing::PrintToString(text);
    EXPECT_FALSE(CanonicalJSON(json{{text, 1.0}}).has_value());
  }
}

TEST(CanonicalJSON, RefusesNonFiniteNumbersAndExcessiveNesting) {
  // JSON has no way to write infinity or NaN.
  EXPECT_FALSE(CanonicalJSON(json(std::numeric_limits<double>::infinity())).has_value());
  EXPECT_FALSE(CanonicalJSON(json(std::nan(""))).has_value());
  json deep = json::array();
  // Each round wraps the array in one more, which takes the nesting past kMaxCanonicalDepth.
  for (int i = 0; i < kMaxCanonicalDepth + 5; ++i) deep = json::array({std::move(deep)});
  EXPECT_FALSE(CanonicalJSON(deep).has_value());
}

// Published Keccak-256 vectors (original padding, not SHA3-256).
TEST(Keccak256, MatchesPublishedVectors) {
  EXPECT_EQ(encoding::HexEncode(crypto::Keccak256("")),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(encoding::HexEncode(crypto::Keccak256("abc")),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

// Fed piecewise, the hasher gives the one-shot digest, and starts over after Final.
TEST(Keccak256, StreamingHasherMatchesOneShot) {
  const std::string text(1000, 'x');
  // Views the characters as bytes without copying them, so the text must outlive the call.
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  crypto::Keccak256Hasher hasher;
  // Keccak-256 takes in 136 bytes per block. A first piece of 137 fills one block and leaves one
  // byte waiting, which the second call has to continue from.
  hasher.Update(bytes(std::string_view(text).substr(0, 137)));
  hasher.Update(bytes(std::string_view(text).substr(137)));
  EXPECT_EQ(hasher.Final(), crypto::Keccak256(text));
  // The digest equals the vector for "abc" above, so nothing of the first message is left in the
  // state.
  hasher.Update(bytes("abc"));
  EXPECT_EQ(encoding::HexEncode(hasher.Final()), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

}  // namespace
}  // namespace norvanta::claims::claim
