/*
 * Checks what ParseLang makes of a language tag: accepted input comes back in one canonical
 * spelling, and refused input comes back as an error. Most cases go through Canon, which turns
 * either outcome into a string, so a test can compare one input with one expected text. The
 * remaining cases call ParseLang directly, because they look at the parsed tag or at the parts of
 * the error. Parsing takes a context, whose trace ends up in the error.
 */
#include <gtest/gtest.h>

#include "platform/errors/error.hpp"
#include "platform/language/parse_lang.hpp"
#include "platform/tracing/trace_context.hpp"

using namespace norvanta;

namespace {

// A refused tag gives "ERR: " and the reason instead of a canonical form, so a failing comparison
// shows why the tag was refused and no empty result is dereferenced.
std::string Canon(std::string_view text) {
  auto t = language::ParseLang(Context(), text);
  if (!t) return "ERR: " + t.error().Text();
  return t->String();
}

TEST(LanguageParseLang, EmptyIsUndetermined) {
  auto t = language::ParseLang(Context(), "");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->IsUndetermined());
  EXPECT_EQ(t->String(), "");
  // The explicit code for an undetermined language prints as empty text, just as empty input does.
  EXPECT_EQ(Canon("und"), "");
}

TEST(LanguageParseLang, WellFormedTagsInCanonicalCase) {
  EXPECT_EQ(Canon("de-CH"), "de-CH");
  EXPECT_EQ(Canon("en"), "en");
  EXPECT_EQ(Canon("EN-us"), "en-US");
  // An underscore is accepted as a separator and comes out as a hyphen.
  EXPECT_EQ(Canon("fr_ch"), "fr-CH");
  EXPECT_EQ(Canon("zh-hant-tw"), "zh-Hant-TW");
  EXPECT_EQ(Canon("sr-latn-rs"), "sr-Latn-RS");
  EXPECT_EQ(Canon("es-419"), "es-419");
  EXPECT_EQ(Canon("de-DE-1996"), "de-DE-1996");
  // Extensions are put in order of their single letter, so a-xyz moves ahead of u-ca-gregory.
  EXPECT_EQ(Canon("en-US-u-ca-gregory-a-xyz"), "en-US-a-xyz-u-ca-gregory");
  EXPECT_EQ(Canon("en-x-private"), "en-x-private");
  EXPECT_EQ(Canon("gsw"), "gsw");
  EXPECT_EQ(Canon("rm"), "rm");
}

TEST(LanguageParseLang, PreferredForms) {
  EXPECT_EQ(Canon("iw"), "he");
  EXPECT_EQ(Canon("in-ID"), "id-ID");
  EXPECT_EQ(Canon("deu"), "de");
  EXPECT_EQ(Canon("ger-AT"), "de-AT");
  // The second subtag is a language in its own right and replaces the zh before it.
  EXPECT_EQ(Canon("zh-yue"), "yue");
  EXPECT_EQ(Canon("de-DD"), "de-DE");
  EXPECT_EQ(Canon("en-840"), "en-US");
  EXPECT_EQ(Canon("i-klingon"), "tlh");
  EXPECT_EQ(Canon("en-gb-oed"), "en-GB-oxendict");
}

// A canonical form parses to itself: canonicalising twice never changes a tag again.
TEST(LanguageParseLang, CanonicalFormsAreStable) {
  struct Case {
    const char* input;
    const char* canonical;  // "" when the tag is refused
  };
  // The same subtag can pass or fail by its prefix: yue is accepted behind zh and refused behind
  // en.
  const Case cases[] = {
      {"zh-yue-HK", "yue-HK"}, {"sgn-ase", "ase"},      {"ar-arb", "arb"},
      {"art-lojban", "jbo"},   {"en-art-lojban", ""},   {"en-yue", ""},
      {"zh-gan", "gan"},       {"ms-zsm-MY", "zsm-MY"}, {"no-bok", "nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto first = language::ParseLang(Context(), c.input);
    // A refused tag has no value, so the loop moves on before anything reads one.
    if (*c.canonical == '\0') {
      EXPECT_FALSE(first);
      continue;
    }
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->String(), c.canonical);
    EXPECT_EQ(Canon(first->String()), first->String());
  }
}

TEST(LanguageParseLang, FailuresAreInvalidLanguage) {
  tracing::TraceContext tc{"00", "4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", "01"};
  Context ctx = tracing::WithTraceContext(Context(), tc);
  // Malformed input such as "en-" and a well-formed but unknown code such as "xx" share one code
  // and message; the cause is what tells them apart.
  for (std::string bad :
       {"en!", "de CH", "en-", "-en", "toolongsubtag", "xx", "en-JJ", "en-Abcd", "e", "en-US-u", "en-a-b-c", "123"}) {
    auto t = language::ParseLang(ctx, bad);
    ASSERT_FALSE(t) << bad;
    auto e = errors::GetError(t.error());
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(e->Code, "invalid_language");
    EXPECT_EQ(e->Message, "unable to parse language");
    EXPECT_EQ(e->Trace, tc);
    EXPECT_TRUE(e->Cause) << bad;
  }
  auto t = language::ParseLang(Context(), "en!");
  EXPECT_EQ(t.error().Text(),
            "<> invalid_language: unable to parse language caused by language: tag is not well-formed");
  EXPECT_EQ(
      language::ParseLang(Context(), "xx").error().Text(),
      "<> invalid_language: unable to parse language caused by language: subtag \"xx\" is well-formed but unknown");
}

}  // namespace
