// The signature card: size, colours and places of its parts (pixel probes), its texts, and its
// failures.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/signature_card.hpp"
#include "platform/encoding/base64.hpp"
#include "raster_test_support.hpp"

namespace norvanta::pdf::raster {
namespace {

using test_support::HasInk;
using test_support::kWhite;
using test_support::Near;
using test_support::Render;
using test_support::SolidImage;

// Expected colours are written out here and not read from the theme, so a changed theme value
// shows up as a failure.
constexpr Rgba kGrey100{0xef, 0xf3, 0xf6, 255};
constexpr Rgba kBlue{0x06, 0x69, 0xf2, 255};
constexpr Rgba kOrange{0xF3, 0x99, 0x00, 255};

// The base most tests start from: a name, an email and the lightest wording, but no free texts,
// image or jurisdiction. Tests change their own copy, so a region that should be empty depends
// only on what that test sets.
model::SignatureOptions Options() {
  model::SignatureOptions o;
  o.Name = "Jane Example";
  o.Email = "jane@example.com";
  o.LegalWeight = "ses";
  return o;
}

// Draws a card that is expected to succeed. As a function returning a value it cannot use ASSERT,
// so a failure is recorded and an empty image returned; tests of failing input call
// GenerateSignatureCard themselves.
Image Card(const resources::RenderContext& render, const model::SignatureOptions& options, double width = 500) {
  Result<Image> card = GenerateSignatureCard(Context(), render, width, options);
  EXPECT_TRUE(card.has_value()) << (card ? "" : card.error().Text());
  return card ? *card : Image{};
}

TEST(SignatureCard, FrameBarAndBadgeSitAtTheirPlaces) {
  const Image card = Card(Render("en", "norvanta"), Options());
  ASSERT_EQ(card.width, 500);
  ASSERT_EQ(card.height, 200);
  // At this width the bar ends between columns 8 and 13. The white probes at 387 and 479 bound the
  // badge to columns 388 to 478, whose middle, 433, is the column probed above it.
  EXPECT_EQ(test_support::FailedProbes(card,
                                       {
                                           {"rim top", 250, 1, kGrey100},
                                           {"rim right", 498, 100, kGrey100},
                                           {"rim bottom", 250, 198, kGrey100},
                                           {"bar outer", 2, 100, kBlue},
                                           {"bar repaint", 8, 100, kBlue},
                                           {"panel after the bar", 13, 100, kWhite},
                                           {"panel", 300, 130, kWhite},
                                           {"badge", 410, 66, kBlue},
                                           {"left of the badge", 387, 66, kWhite},
                                           {"right of the badge", 479, 66, kWhite},
                                           {"above the badge", 433, 20, kWhite},
                                       }),
            std::vector<std::string>{});
  // The bar's outer corners are rounded: the very corner pixel is not fully covered.
  EXPECT_LT(card.At(0, 0).a, 255);
  EXPECT_TRUE(HasInk(card, 22, 17, 360, 55));     // the name
  EXPECT_TRUE(HasInk(card, 22, 160, 300, 190));   // the legal-weight line
  // Options() sets no free text, so the band between the name and the bottom line has to stay
  // white.
  EXPECT_FALSE(HasInk(card, 22, 120, 380, 150));  // no free texts
}

TEST(SignatureCard, ThemesAndOverridesRecolourAndRemoveTheBadge) {
  // Bar and badge are listed apart because they are coloured apart: overriding
  // color.brandPrimary600 turns the jev bar to 123456 while its badge stays orange. Themes differ
  // too: corvi shows the default badge, pellora and tarnwell show none.
  const struct {
    std::string theme;
    std::map<std::string, std::string> overrides;
    Rgba bar;
    std::optional<Rgba> badge;  // none: no badge drawn
  } cases[] = {
      {"jev", {}, kOrange, kOrange},
      {"corvi", {}, Rgba{0x44, 0x6A, 0x91, 255}, kBlue},  // the default badge
      {"pellora", {}, Rgba{0x00, 0x24, 0x7D, 255}, std::nullopt},
      {"tarnwell", {}, Rgba{0xe2, 0x00, 0x74, 255}, std::nullopt},
      {"jev", {{"color.brandPrimary600", "123456"}}, Rgba{0x12, 0x34, 0x56, 255}, kOrange},
      {"norvanta", {{"signatureCard.badge.image", "_remove_"}}, kBlue, std::nullopt},
  };
  for (const auto& c : cases) {
    const Image card = Card(Render("en", c.theme, c.overrides), Options());
    EXPECT_TRUE(Near(card.At(2, 100), c.bar, 3)) << c.theme << ": " << card.At(2, 100);
    // Without a badge the same pixel must show the white panel, so a badge that is left in place
    // fails the case.
    EXPECT_TRUE(Near(card.At(410, 66), c.badge.value_or(kWhite), 3)) << c.theme << ": " << card.At(410, 66);
  }
}

TEST(SignatureCard, SignatureImageReplacesTheName) {
  // HasInk wants all three channels below 180. Red at 230 does not count, so the check at the end
  // finds only text drawn over or beside the image.
  const Rgba red{230, 0, 0, 255};
  const std::string png = EncodePng(SolidImage(100, 20, red)).value();
  model::SignatureOptions o = Options();
  // The option carries the encoded PNG as plain Base64 text.
  o.SignatureImage = encoding::Base64Encode(encoding::AsBytes(png));
  const Image card = Card(Render("en", "norvanta"), o);
  // Fitted into 344 × 66 from (22, 22): 333 × 66.
  EXPECT_TRUE(Near(card.At(30, 30), red, 3)) << card.At(30, 30);
  // The height limits the scaling, as 66 / 20 = 3.3 is less than 344 / 100 = 3.44. The image
  // therefore stops short of the box's right edge at 22 + 344 = 366: column 350 is still red and
  // column 358 already panel.
  EXPECT_TRUE(Near(card.At(350, 80), red, 3)) << card.At(350, 80);
  EXPECT_TRUE(Near(card.At(358, 50), kWhite, 3)) << card.At(358, 50);
  // No name text over or beside the image (red is not ink).
  EXPECT_FALSE(HasInk(card, 22, 10, 380, 90));
}

TEST(SignatureCard, NameEmailAndLongNames) {
  // Without a name the email takes its place, in the same region where the name is looked for.
  model::SignatureOptions email_only = Options();
  email_only.Name.clear();
  EXPECT_TRUE(HasInk(Card(Render("en", "norvanta"), email_only), 22, 17, 360, 55));

  model::SignatureOptions nobody = email_only;
  nobody.Email.clear();
  // With neither there is nothing to draw, and the card is still produced; Card() would record an
  // error.
  EXPECT_FALSE(HasInk(Card(Render("en", "norvanta"), nobody), 22, 0, 380, 110));

  model::SignatureOptions long_name = Options();
  long_name.Name = "Maximiliane Theodora Wilhelmina von und zu Hohenzollern-Sigmaringen-Oberhausen";
  const Image card = Card(Render("en", "norvanta"), long_name);
  // The region ends at 366, the right edge of the 344 pixels that start at 22. The next check
  // keeps the gap before the badge at 388 clear, so a name running on would be caught there.
  EXPECT_TRUE(HasInk(card, 22, 10, 366, 60));
  EXPECT_FALSE(HasInk(card, 368, 0, 388, 110));  // shrunk to end before 8m short of the badge
}

TEST(SignatureCard, HiddenBottomLineLeavesTheOthers) {
  model::SignatureOptions o = Options();
  o.FreeTextLineOne = "Chief Example Officer";
  o.FreeTextLineTwo = "Zurich";
  const Image shown = Card(Render("en", "norvanta"), o);
  // The flag removes the legal-weight line only. The loop below looks for the free texts in the
  // same regions on both cards, so the lines must not move into the space that is freed.
  o.HideBottomLineOne = true;
  const Image hidden = Card(Render("en", "norvanta"), o);
  EXPECT_TRUE(HasInk(shown, 22, 160, 300, 190));
  EXPECT_FALSE(HasInk(hidden, 22, 160, 300, 190));
  for (const Image* card : {&shown, &hidden}) {
    EXPECT_TRUE(HasInk(*card, 22, 92, 300, 120));   // line one, baseline l - 30m
    EXPECT_TRUE(HasInk(*card, 22, 128, 300, 156));  // line two, baseline l - 18m
  }
}

TEST(SignatureCard, StandardIsDrawnAsSes) {
  model::SignatureOptions standard = Options();
  standard.LegalWeight = "standard";
  const auto render = Render("de", "norvanta");
  // Compares all pixels, not just the text, so "standard" may not differ from "ses" in any part of
  // the card.
  EXPECT_EQ(Card(render, standard).pixels, Card(render, Options()).pixels);
}

TEST(SignatureCard, LegalWeightLines) {
  // The jurisdiction shows only for qes: zertes gives CH, eidas gives EU, and an empty one leaves
  // empty brackets. A weight without a text shows its key, as with gold, and the es locale gets
  // the English line. A theme can replace the whole wording, so the same weight reads differently
  // under jev and tarnwell.
  const struct {
    std::string locale, theme, weight, jurisdiction, line;
  } cases[] = {
      {"en", "norvanta", "ses", "", "SES - Signed via Norvanta"},
      {"en", "norvanta", "aes", "", "AES - Signed via Norvanta"},
      {"en", "norvanta", "qes", "zertes", "QES (CH) - Signed via Norvanta"},
      {"en", "norvanta", "qes", "eidas", "QES (EU) - Signed via Norvanta"},
      {"en", "norvanta", "qes", "", "QES () - Signed via Norvanta"},
      {"en", "norvanta", "seal", "", "Sealed via Norvanta"},
      {"de", "norvanta", "ses", "", "EES - Unterschrieben über Norvanta"},
      {"fr", "norvanta", "qes", "eidas", "SEQ (EU) - Signé via Norvanta"},
      {"it", "norvanta", "pes", "", "FEP - Firmato tramite Norvanta"},
      {"es", "norvanta", "aes", "", "AES - Signed via Norvanta"},
      {"en", "norvanta", "gold", "", "signatureCard.gold - Signed via Norvanta"},
      {"en", "jev", "ses", "", "AES via JEV Sign - Powered by Norvanta"},
      {"de", "jev", "seal", "", "Besiegelt über JEV Sign - Powered by Norvanta"},
      {"en", "tarnwell", "ses", "", "SES - Name provided by the signer. No verification by Tarnwell Security."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardLegalWeightLine(Render(c.locale, c.theme), c.weight, c.jurisdiction), c.line)
        << c.locale << " " << c.theme << " " << c.weight;
  }
  // An override whose weight text is empty leaves the "%s" of the via text as it is, and texts
  // with printf directives are never formatted.
  EXPECT_EQ(CardLegalWeightLine(Render("en", "norvanta", {{"i18n.en.signatureCard.ses", ""}}), "ses", ""),
            "%s - Signed via Norvanta");
  // Only the first "%s" takes the weight text; the second and the other directives come out as
  // they went in.
  EXPECT_EQ(
      CardLegalWeightLine(Render("en", "norvanta", {{"i18n.en.signatureCard.signedVia", "%n%x %s %s"}}), "ses", ""),
      "%n%x SES %s");
}

TEST(SignatureCard, DateAndSecondLine) {
  // Parses the timestamp with its offset, which the cases around midnight depend on.
  auto at = [](const char* text) { return model::Time::Parse(text).value(); };
  // The comma appears only when both text and date are there, and a date that is set but not asked
  // for is left out. 23:30 at -02:00 is already 01:30 on the 6th in UTC, yet the 5th is expected.
  // The year is padded to four digits, as in 0999.
  const struct {
    std::string free_text;
    bool add_date;
    const char* signed_at;
    std::string line;
  } cases[] = {
      {"Zurich", true, "2024-03-05T10:00:00Z", "Zurich, 05.03.2024"},
      {"", true, "2024-03-05T10:00:00Z", "05.03.2024"},
      {"Zurich", false, "2024-03-05T10:00:00Z", "Zurich"},
      {"", false, "2024-03-05T10:00:00Z", ""},
      {"", true, "2024-03-05T23:30:00-02:00", "05.03.2024"},  // the day in the time's own offset
      {"", true, "2024-03-06T00:30:00+02:00", "06.03.2024"},
      {"", true, "0999-12-31T12:00:00Z", "31.12.0999"},
  };
  for (const auto& c : cases) {
    // Starts from empty options, not Options(), since the line is built from these three fields
    // alone.
    model::SignatureOptions o;
    o.FreeTextLineTwo = c.free_text;
    o.AddDate = c.add_date;
    o.SignedAt = at(c.signed_at);
    EXPECT_EQ(CardFreeTextLineTwo(o), c.line) << c.signed_at;
  }
}

TEST(SignatureCard, FailuresAreReturned) {
  const auto render = Render("en", "norvanta");
  model::SignatureOptions forbidden = Options();
  forbidden.SignatureImage = "file:///etc/passwd";
  // The error part tells which step refused: a signature image is first matched against the known
  // formats, while the badge is decoded as PNG straight away. Not-a-number is listed separately
  // because its comparisons are false, so a check for "zero or less" alone would let it through.
  const struct {
    std::string what;
    resources::RenderContext render;
    model::SignatureOptions options;
    double width;
    std::string error_part;
  } cases[] = {
      {"forbidden image address", render, forbidden, 500, "access to resource is forbidden"},
      {"image that is no image", render,
       [] {
         auto o = Options();
         o.SignatureImage = "aGVsbG8=";
         return o;
       }(),
       500, "unknown image format"},
      {"badge that is no PNG", Render("en", "norvanta", {{"signatureCard.badge.image", "aGVsbG8="}}), Options(), 500,
       "decode png"},
      {"zero width", render, Options(), 0, "invalid raster width"},
      {"negative width", render, Options(), -500, "invalid raster width"},
      {"absurd width", render, Options(), 1e12, "invalid raster width"},
      {"not a number", render, Options(), std::numeric_limits<double>::quiet_NaN(), "invalid raster width"},
  };
  for (const auto& c : cases) {
    Result<Image> card = GenerateSignatureCard(Context(), c.render, c.width, c.options);
    ASSERT_FALSE(card.has_value()) << c.what;
    // Looks for a part of the text, so context put around the cause does not break the test.
    EXPECT_NE(card.error().Text().find(c.error_part), std::string::npos) << c.what << ": " << card.error().Text();
  }
}

TEST(SignatureCard, ConcurrentDrawingsKeepTheirOwnBrand) {
  // Each drawing carries its own render context: concurrent cards never take another's colours
  // or language.
  const struct {
    std::string theme;
    Rgba bar;
  } brands[] = {{"jev", kOrange}, {"norvanta", kBlue}, {"pellora", Rgba{0x00, 0x24, 0x7D, 255}}};
  // Sized before the first thread starts and never resized. Each thread writes only its own
  // element, so no lock is needed, and the results are read after the join.
  std::vector<std::string> failures(12);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < failures.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      // Three brands and two languages give six combinations, so twelve threads draw each of them
      // twice at the same time.
      const auto& brand = brands[i % 3];
      const auto render = Render(i % 2 ? "de" : "fr", brand.theme);
      for (int round = 0; round < 3; ++round) {
        Result<Image> card = GenerateSignatureCard(Context(), render, 300, Options());
        if (!card) {
          // Threads only note what went wrong; the expectations run on the main thread once all
          // have finished.
          failures[i] = card.error().Text();
        } else if (!Near(card->At(1, 60), brand.bar, 3)) {
          failures[i] = brand.theme + " drawn with another bar colour";
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace norvanta::pdf::raster
