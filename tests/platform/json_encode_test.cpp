/*
 * Checks the exact text Encode writes for ordered JSON values, mostly through one table-driven
 * test. Three groups of rows (numbers, texts, structure) feed the same parameterized body, which
 * encodes the row's value with the row's options and compares the whole string. Two plain tests
 * cover what a table of expected strings doesn't: floats without a JSON form must fail, and a
 * written float must parse back to the very same double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/encode.hpp"

using norvanta::json::Encode;
using norvanta::json::EncodeOptions;
using ojson = nlohmann::ordered_json;

namespace {

// One row of the table. The name becomes part of the gtest name, so within a group it must be
// unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  ojson value;
  std::string want;
  // Last and defaulted, so that a row names options only when it departs from the defaults, which
  // escape HTML characters and write no indentation.
  EncodeOptions options = {};
};

// Takes the length because a plain C string would end at its first zero byte: the "other_controls"
// row passes 5 bytes, the last of them zero.
ojson Text(const char* bytes, size_t n) { return ojson(std::string(bytes, n)); }

class EncodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeTable, WritesWireForm) {
  const Case& c = GetParam();
  auto got = Encode(c.value, c.options);
  // Must be an ASSERT: the next line dereferences the result, which holds no value after a
  // failure.
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, c.want);
}

const EncodeOptions kNoHtml{.escape_html = false};
const EncodeOptions kIndent2{.indent = 2};

// The rows sit on both sides of each change of notation. Values from 1e-6 up to just below 1e21
// are written plainly, padded with zeros where the shortest digits run out (1.2345678901234567e20
// gives 123456789012345670000). Outside that range an exponent is used, signed but not
// zero-padded: 1e+21, 1e-7. The 64-bit extremes must stay integers all the way, since a double
// can't hold 18446744073709551615 exactly.
INSTANTIATE_TEST_SUITE_P(
    Numbers, EncodeTable,
    ::testing::Values(Case{"half", 0.5, "0.5"}, Case{"integral_float", 1.0, "1"}, Case{"hundred", 100.0, "100"},
                      Case{"zero", 0.0, "0"}, Case{"negative_zero", -0.0, "-0"},
                      Case{"sum_not_exact", 0.1 + 0.2, "0.30000000000000004"},
                      Case{"many_digits", 123456789.123, "123456789.123"}, Case{"negative", -2.5, "-2.5"},
                      Case{"large_plain", 1e20, "100000000000000000000"},
                      Case{"large_plain_shortest_digits", 1.2345678901234567e20, "123456789012345670000"},
                      Case{"just_below_1e21", 9.999999999999999e20, "999999999999999900000"},
                      Case{"exp_from_1e21", 1e21, "1e+21"}, Case{"exp_large", 1.5e300, "1.5e+300"},
                      Case{"max_double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                      Case{"plain_at_1e_minus_6", 1e-6, "0.000001"}, Case{"exp_below_1e_minus_6", 1e-7, "1e-7"},
                      Case{"exp_negative_value", -2.5e-7, "-2.5e-7"}, Case{"exp_two_digit", 1.234e-10, "1.234e-10"},
                      Case{"denormal", 5e-324, "5e-324"}, Case{"int", 42, "42"},
                      Case{"int_min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                      Case{"uint_max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Texts, EncodeTable,
                         ::testing::Values(Case{"quote_backslash", "a\"b\\c/d", R"("a\"b\\c/d")"},
                                           Case{"named_controls", "\n\r\t", R"("\n\r\t")"},
                                           Case{"other_controls", Text("\b\f\x01\x1f\0", 5),
                                                R"("\u0008\u000c\u0001\u001f\u0000")"},
                                           Case{"del_kept", "\x7f", "\"\x7f\""},
                                           Case{"html_escaped", "<a>&</a>", R"("\u003ca\u003e\u0026\u003c/a\u003e")"},
                                           Case{"html_kept", "<a>&</a>", R"("<a>&</a>")", kNoHtml},
                                           Case{"line_separators", "\u2028x\u2029", R"("\u2028x\u2029")", kNoHtml},
                                           Case{"utf8_kept", "\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
                                           Case{"invalid_byte",
                                                "a\xff"
                                                "b",
                                                R"("a\ufffdb")"},
                                           Case{"truncated_at_end", "\xe2\x82", R"("\ufffd\ufffd")"},
                                           Case{"truncated_mid",
                                                "\xc3"
                                                "a",
                                                R"("\ufffda")"},
                                           Case{"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
                                           Case{"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
                                           Case{"beyond_max", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
                                           Case{"stray_continuation", "\x80\u00e9", "\"\\ufffd\u00e9\""},
                                           Case{"keys_escaped", ojson{{"<k>", "&"}}, R"({"\u003ck\u003e":"\u0026"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty lists and objects stay [] and {} on one line even when indenting. In the initializers, a
// braced list whose elements are all pairs starting with a text becomes an object; otherwise it
// becomes an array.
INSTANTIATE_TEST_SUITE_P(
    Structure, EncodeTable,
    ::testing::Values(
        Case{"insertion_order", ojson{{"b", 1}, {"a", nullptr}, {"c", true}}, R"({"b":1,"a":null,"c":true})"},
        Case{"compact_nested", ojson{{"a", {1, "x", ojson::object()}}, {"e", ojson::array()}},
             R"({"a":[1,"x",{}],"e":[]})"},
        Case{"indent_nested", ojson{{"a", {1, {{"k", false}}}}, {"e", ojson::array()}, {"o", ojson::object()}},
             "{\n  \"a\": [\n    1,\n    {\n      \"k\": false\n    }\n  ],\n  \"e\": [],\n  \"o\": {}\n}", kIndent2},
        Case{"indent_four", ojson{{"a", 1}}, "{\n    \"a\": 1\n}", EncodeOptions{.indent = 4}},
        Case{"indent_scalar", "x", "\"x\"", kIndent2}, Case{"indent_empty_top", ojson::object(), "{}", kIndent2},
        Case{"binary_base64", ojson::binary({'a', 'b', 'c', 'd'}), R"("YWJjZA==")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, NonFiniteFloatsFailEvenWhenNested) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(Encode(bad).has_value());
    // Here the bad value sits in a list inside an object, so the failure has to travel up through
    // both levels.
    EXPECT_FALSE(Encode(ojson{{"a", {1, bad}}}).has_value());
  }
}

TEST(Encode, FloatsReadBackExactly) {
  // Shortest form still round-trips across magnitudes and both notations.
  for (double v :
       {3.141592653589793, 1.0 / 3, 2.2250738585072014e-308, 123e-9, 6.02214076e23, 4.35e-7, 999999.9999999999}) {
    auto got = Encode(v);
    ASSERT_TRUE(got.has_value());
    // Compared without tolerance, so one lost digit fails the test.
    EXPECT_EQ(std::stod(*got), v) << *got;
  }
}

}  // namespace
