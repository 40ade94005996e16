/*
 * Table-driven checks of version constraints and of versions themselves. A constraint text and a
 * version text are parsed separately, then the constraint is asked whether the version satisfies
 * it. Further tests cover texts the parsers must refuse, the text that parsed values write back,
 * and the order that Compare gives. Both parsers return a result that tests false on failure, so
 * success is asserted before a result is used for matching.
 */
#include <gtest/gtest.h>

#include "operations/service/semver.hpp"

namespace norvanta::operations::semver {
namespace {

// Both texts of a row must parse, so a row can only say "matches" or "does not match". A text that
// has to be refused belongs in RefuseMalformedTexts, because here it would end the whole test.
struct MatchCase {
  const char* constraint;
  const char* version;
  bool expected;
};

// Every form the service's policy may use, each on both sides of its edge.
constexpr MatchCase kMatches[] = {
    // Plain and "=" comparisons, whole and partial versions.
    {"1.2.3", "1.2.3", true},
    {"=1.2.3", "1.2.4", false},
    {"==1.2.3", "1.2.3", true},
    {"=1.2", "1.2.9", true},
    {"=1.2", "1.3.0", false},
    {"1", "1.99.0", true},
    {"1", "2.0.0", false},
    {"v1.2.3", "1.2.3", true},
    // "!=".
    {"!=1.2.3", "1.2.3", false},
    {"!=1.2.3", "1.2.4", true},
    {"!=1.2", "1.2.7", false},
    {"!=1.2", "1.3.0", true},
    // Ordering comparisons.
    {"<1.10.0", "1.9.3", true},
    {"<1.10.0", "1.10.0", false},
    {"<1.10", "1.9.99", true},
    {"<1.10", "1.10.0", false},
    {"<=1.2.3", "1.2.3", true},
    {"<=1.2.3", "1.2.4", false},
    {"<=1.2", "1.2.99", true},
    {"<=1.2", "1.3.0", false},
    {">1.2.3", "1.2.3", false},
    {">1.2.3", "1.2.4", true},
    {">1.2", "1.2.99", false},
    {">1.2", "1.3.0", true},
    {">=1.2.3", "1.2.3", true},
    {">=1.2.3", "1.2.2", false},
    {">= 1.2.3", "1.3.0", true},
    // Tilde: patch updates.
    {"~1.2.3", "1.2.9", true},
    {"~1.2.3", "1.2.2", false},
    {"~1.2.3", "1.3.0", false},
    {"~1", "1.9.0", true},
    {"~1", "2.0.0", false},
    // Caret: updates that keep the first non-zero part.
    {"^1.2.3", "1.9.9", true},
    {"^1.2.3", "2.0.0", false},
    {"^1.2.3", "1.2.2", false},
    {"^0.2.3", "0.2.9", true},
    {"^0.2.3", "0.3.0", false},
    {"^0.0.3", "0.0.3", true},
    {"^0.0.3", "0.0.4", false},
    {"^0.0", "0.0.9", true},
    {"^0.0", "0.1.0", false},
    // Wildcards.
    {"1.2.x", "1.2.7", true},
    {"1.2.x", "1.3.0", false},
    {"1.X", "1.5.5", true},
    {"1.*", "2.0.0", false},
    {"*", "0.0.1", true},
    {"x", "9.9.9", true},
    {">*", "1.0.0", false},
    // Hyphen ranges; a partial upper end covers what it names.
    {"1.2 - 1.4.5", "1.2.0", true},
    {"1.2 - 1.4.5", "1.4.5", true},
    {"1.2 - 1.4.5", "1.4.6", false},
    {"1.2.3 - 1.4", "1.4.9", true},
    {"1.2.3 - 1.4", "1.5.0", false},
    {"1.2.3 - 1.4", "1.2.2", false},
    // "and" with a comma or blanks, "or" with "||".
    {">=1.2, <2.0", "1.9.0", true},
    {">=1.2, <2.0", "2.0.0", false},
    {">=1.2 <2.0", "1.1.0", false},
    {">=1.2,<2.0", "1.5.0", true},
    {"<1.0 || >=2.0", "1.5.0", false},
    {"<1.0 || >=2.0", "2.1.0", true},
    {"<1.0||>=2.0", "0.9.0", true},
    {"~1.2 || ^3.1", "3.4.0", true},
    // Pre-releases only match comparisons that name a pre-release of the same version.
    {"<2.0.0", "1.5.0-rc.1", false},
    {">=1.5.0-rc.1", "1.5.0-rc.2", true},
    {">=1.5.0-rc.1", "1.5.0", true},
    {">=1.5.0-rc.1 <1.6.0", "1.6.0-rc.1", false},
    {"=1.5.0-rc.1", "1.5.0-rc.1", true},
    {"<1.5.0-rc.2", "1.5.0-rc.10", false},
    // Build parts do not count.
    {"=1.2.3", "1.2.3+build.7", true},
    // Parts at their largest value: the next version carries into the part before, and past
    // the largest major there is none (the bound must not wrap around to 0).
    {"~18446744073709551615.18446744073709551615.0", "18446744073709551615.18446744073709551615.7", true},
    {"~1.18446744073709551615.0", "2.0.0", false},
    {"~1.18446744073709551615.0", "1.18446744073709551615.9", true},
    {"^18446744073709551615.0.0", "18446744073709551615.3.0", true},
    {"^0.18446744073709551615.1", "0.18446744073709551615.2", true},
    {"^0.0.18446744073709551615", "0.0.18446744073709551615", true},
    {"^0.0.18446744073709551615", "0.1.0", false},
    {"=18446744073709551615", "18446744073709551615.2.0", true},
    {"<=1.18446744073709551615", "1.18446744073709551615.4", true},
    {"<=1.18446744073709551615", "2.0.0", false},
    {">1.18446744073709551615", "2.0.0", true},
    {">1.18446744073709551615", "1.18446744073709551615.4", false},
    {">18446744073709551615", "18446744073709551615.1.0", false},
};

// A partial version stands for everything below it: ">1.2" refuses 1.2.99 and takes 1.3.0. Numeric
// pre-release parts compare as numbers, so rc.10 is not below rc.2. At the 64-bit limit,
// "~1.18446744073709551615.0" cannot raise its minor part, so its upper bound carries into the
// major part and becomes 2.0.0, which is itself excluded.
TEST(SemverConstraints, MatchEveryForm) {
  for (const auto& c : kMatches) {
    auto constraint = Constraints::Parse(c.constraint);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(constraint) << c.constraint << ": " << constraint.error().Text();
    auto version = ParseVersion(c.version);
    ASSERT_TRUE(version) << c.version;
    // A mismatch is recorded without stopping, so one run reports every wrong row, while a row
    // that fails to parse ends the loop at the assertions above.
    EXPECT_EQ(constraint->Check(*version), c.expected) << c.constraint << " against " << c.version;
  }
}

// The refused texts include an operator without a version, an "or" without its second side, a
// number after a wildcard ("1.x.3"), a range without an upper end, and a pre-release on a partial
// version ("1.2-rc.1").
TEST(SemverConstraints, RefuseMalformedTexts) {
  for (const char* bad : {"", " ", "norvanta-cli", ">=", ">=1.2 ||", "1.2.3.4", "1.x.3", "=>>1", "1.2 -", "~a.b",
                          "1.2.3-", "1.2-rc.1", "<1..2"}) {
    auto parsed = Constraints::Parse(bad);
    EXPECT_FALSE(parsed) << '"' << bad << '"';
    // EXPECT_FALSE lets the loop go on, so this guard keeps error() from being called on a text
    // that was accepted by mistake.
    if (!parsed) {
      EXPECT_NE(parsed.error().Text().find("invalid constraint"), std::string::npos);
    }
  }
}

// Only the blanks around the text are dropped; the operator stays part of what String() returns.
TEST(SemverConstraints, KeepTheirTextWithoutOuterBlanks) {
  auto parsed = Constraints::Parse("  <1.10.0  ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->String(), "<1.10.0");
}

// Versions are written out in full: "v2" loses its prefix and gains two zeros to become "2.0.0",
// while pre-release and build parts are kept.
TEST(SemverVersions, ParseAndWriteOut) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  for (const auto& c : std::initializer_list<Case>{{"1.13.25", "1.13.25"},
                                                   {"v2", "2.0.0"},
                                                   {"1.2", "1.2.0"},
                                                   {"1.2.3-rc.1+b5", "1.2.3-rc.1+b5"},
                                                   {"unknown", nullptr},
                                                   {"1.2.3.4", nullptr},
                                                   {"1..3", nullptr},
                                                   {"1.2.3-", nullptr},
                                                   {"1.2.3-a..b", nullptr},
                                                   {"-1.2.3", nullptr},
                                                   {"", nullptr}}) {
    auto v = ParseVersion(c.text);
    // Rows to be refused must leave the loop here, since comparing a string with a null pointer
    // further down would be undefined.
    if (c.written == nullptr) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->String(), c.written);
  }
}

// The list holds the less obvious rules: a numeric part sorts before a word (alpha.1 before
// alpha.beta), 2 sorts before 11, and a pre-release sorts before its release. New entries must go
// in at their sorted place, because only neighbours are compared.
TEST(SemverVersions, OrderByTheSemanticVersioningRules) {
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.1",         "1.10.0",           "2.0.0"};
  // Eleven entries give ten pairs. Writing the bound as i + 1 keeps the second index inside the
  // array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = ParseVersion(ascending[i]);
    auto b = ParseVersion(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(Compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    // The swapped call shows that the sign flips with the arguments, so Compare cannot pass by
    // returning one fixed sign.
    EXPECT_GT(Compare(*b, *a), 0);
  }
  // Build parts do not take part in the order, although String() still writes them out.
  EXPECT_EQ(Compare(*ParseVersion("1.2.3+a"), *ParseVersion("1.2.3+b")), 0);
}

}  // namespace
}  // namespace norvanta::operations::semver
