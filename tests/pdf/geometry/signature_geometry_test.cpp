// Signature rectangles, field numbering and the slot grid of signature pages.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/geometry/signature_rectangle.hpp"
#include "pdf/geometry/signature_slots.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::geometry {
namespace {

void ExpectRect(const Rectangle& got, const Rectangle& want, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " [" << i << "]";
}

model::SignaturePosition Relative(double llx, double lly, double height) {
  model::SignaturePosition p;
  p.Llx = llx, p.Lly = lly, p.Height = height, p.Positioning = "relative";
  return p;
}

TEST(SignatureRectangleTest, PositionsOnUprightAndTurnedPages) {
  const MediaBox box{0, 0, 600, 800};
  model::SignaturePosition points;
  points.Llx = 10, points.Lly = 20, points.Height = 40;
  struct Case {
    std::string name;
    model::SignaturePosition position;
    double angle;
    MediaBox box;
    Rectangle want;
  } cases[] = {
      {"relative upright", Relative(0.1, 0.2, 0.05), 0, box, {60, 160, 160, 200}},
      {"relative upside down", Relative(0.1, 0.2, 0.05), 180, box, {60, 160, 160, 200}},
      {"relative -180", Relative(0.1, 0.2, 0.05), -180, box, {60, 160, 160, 200}},
      {"relative quarter turn", Relative(0.1, 0.2, 0.05), -90, box, {80, 120, 110, 195}},
      {"relative 270", Relative(0.1, 0.2, 0.05), 270, box, {80, 120, 110, 195}},
      {"points ignore the page size", points, 0, box, {10, 20, 110, 60}},
      {"points turned", points, 90, box, {10, 20, 50, 120}},
      {"box off the origin shifts", Relative(0.1, 0.2, 0.05), 0, {100, 50, 700, 850}, {160, 210, 260, 250}},
      {"mixed-case positioning is points",
       [] {
         auto p = Relative(10, 20, 40);
         p.Positioning = "Relative";
         return p;
       }(),
       0,
       box,
       {10, 20, 110, 60}},
  };
  for (const auto& c : cases) ExpectRect(GetRectangle(c.position, c.angle, 2.5, c.box), c.want, c.name);
}

TEST(SignatureRectangleTest, TranslatesDisplayedRectanglesToPageCoordinates) {
  const MediaBox box{0, 0, 600, 800};
  const std::vector<double> turned{80, 120, 110, 195};
  struct Case {
    long long rotation;
    Rectangle want;
  } cases[] = {
      {90, {450, 80, 480, 155}},    {-270, {450, 80, 480, 155}}, {180, {490, 605, 520, 680}},
      {-180, {490, 605, 520, 680}}, {270, {120, 645, 150, 720}}, {-90, {120, 645, 150, 720}},
      {0, {80, 120, 110, 195}},     {45, {80, 120, 110, 195}},   {360, {80, 120, 110, 195}},
  };
  for (const auto& c : cases) {
    auto got = TranslateToBottomLeft(turned, c.rotation, box);
    ASSERT_TRUE(got.has_value()) << c.rotation;
    ExpectRect(*got, c.want, std::to_string(c.rotation));
  }
  // Only the box's upper corner counts.
  auto shifted = TranslateToBottomLeft(turned, 90, MediaBox{-100, -100, 600, 800});
  ASSERT_TRUE(shifted.has_value());
  ExpectRect(*shifted, {450, 80, 480, 155}, "box off the origin");

  const std::vector<double> short_rect{1, 2, 3};
  auto bad = TranslateToBottomLeft(short_rect, 90, box);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("four numbers"), std::string::npos) << bad.error().Text();
}

// On a page, the MediaBox is inherited from any number of ancestors (a loop of parents without
// one ends), and a card that no page could hold is refused as out of range.
TEST(SignatureRectangleTest, OnAPageOfADeepTree) {
  auto q = QPDF::create();
  q->emptyPDF();
  QPDFObjectHandle top = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /MediaBox [0 0 600 800] >>"));
  QPDFObjectHandle node = top;
  for (int i = 0; i < 1000; ++i) {
    QPDFObjectHandle kid = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    kid.replaceKey("/Parent", node);
    node = kid;
  }
  QPDFObjectHandle page = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/Parent", node);

  model::SignaturePosition points;
  points.Llx = 10, points.Lly = 20, points.Height = 40;
  auto placed = GetRectangle(points, 0, 2.5, page);
  ASSERT_TRUE(placed) << placed.error().Text();
  ExpectRect(*placed, {10, 20, 110, 60}, "inherited box");

  struct Case {
    const char* name;
    double llx, lly, height;
  } far[] = {
      {"x beyond any page", 1e308, 10, 50},
      {"y below any page", 10, -40000, 50},
      {"a card taller than any page", 10, 10, 1e300},
      {"relative, far off", 5000, 0.1, 0.1},
  };
  for (const Case& c : far) {
    SCOPED_TRACE(c.name);
    model::SignaturePosition p;
    p.Llx = c.llx, p.Lly = c.lly, p.Height = c.height;
    if (std::string(c.name).starts_with("relative")) p.Positioning = "relative";
    auto refused = GetRectangle(p, 0, 2.5, page);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Text().starts_with("signature position out of range")) << refused.error().Text();
  }

  QPDFObjectHandle looped = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  QPDFObjectHandle parent = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
  looped.replaceKey("/Parent", parent);
  parent.replaceKey("/Parent", looped);
  auto boxless = GetRectangle(points, 0, 2.5, looped);
  ASSERT_FALSE(boxless);
  EXPECT_EQ(boxless.error().Text(), "page has no valid MediaBox");
}

TEST(SignatureFieldNameTest, ReadsOnlyTheExactForm) {
  using N = std::optional<SignatureFieldName>;
  struct Case {
    std::string name;
    N want;
  } cases[] = {
      {"zv_sig;v1;p3;s2", SignatureFieldName{3, 2}},
      {"zv_sig;v1;p12;s007", SignatureFieldName{12, 7}},
      {"zv_sig;v1;p9223372036854775807;s1", SignatureFieldName{9223372036854775807, 1}},
      {"zv_sig;v1;p9223372036854775808;s1", std::nullopt},  // does not fit 64 bits
      {"zv_sig;v2;p1;s1", std::nullopt},
      {"zv_sig", std::nullopt},
      {"zv_sig;v1;p;s1", std::nullopt},
      {"zv_sig;v1;p1;s", std::nullopt},
      {"zv_sig;v1;p1;s1 ", std::nullopt},
      {"zv_sig;v1;p1;s1;x", std::nullopt},
      {"zv_sig;v1;p-1;s1", std::nullopt},
      {"xzv_sig;v1;p1;s1", std::nullopt},
      {"zv_sig;v1;p1;s1\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSignatureFieldName(c.name), c.want) << c.name;

  // Long outside names are scanned in linear time, without recursion.
  std::string huge = "zv_sig;v1;p" + std::string(200000, '1') + ";s1";
  EXPECT_EQ(ParseSignatureFieldName(huge), std::nullopt);
  std::string huge_tail = "zv_sig;v1;p1;s1" + std::string(200000, 'A');
  EXPECT_EQ(ParseSignatureFieldName(huge_tail), std::nullopt);
}

// A document of `pages` pages of 600 × 800 points with signature fields of these names
// (a field per name, at the top level unless nested under a parent without a name).
struct FormDoc {
  std::shared_ptr<QPDF> q = QPDF::create();

  explicit FormDoc(int pages, std::vector<std::string> names = {}, bool cycle = false) {
    q->emptyPDF();
    QPDFPageDocumentHelper helper(*q);
    for (int i = 0; i < pages; ++i) {
      auto page = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 600 800] >>"));
      helper.addPage(QPDFPageObjectHelper(page), false);
    }
    if (names.empty() && !cycle) return;
    auto fields = QPDFObjectHandle::newArray();
    auto parent = q->makeIndirectObject(QPDFObjectHandle::parse("<< /T (group) /Kids [] >>"));
    for (size_t i = 0; i < names.size(); ++i) {
      auto field = q->makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig >>"));
      field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(names[i]));
      // Every other field sits one level down, under the group.
      if (i % 2 == 1) {
        parent.getKey("/Kids").appendItem(field);
      } else {
        fields.appendItem(field);
      }
    }
    if (cycle) parent.getKey("/Kids").appendItem(parent);  // a /Kids loop
    fields.appendItem(parent);
    auto form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", fields);
    q->getRoot().replaceKey("/AcroForm", q->makeIndirectObject(form));
  }
};

TEST(SignatureNumberingTest, HighestNumberWinsAndForeignNamesAreSkipped) {
  FormDoc none(1);
  EXPECT_EQ(GetCurrentSignaturePageNoAndCount(*none.q), (SignatureFieldName{0, 0}));

  FormDoc doc(
      3, {"zv_sig;v1;p3;s2", "zv_sig;v1;p2;s7", "zv_sig;v2;p9;s99", "zv_sig", "other;v1;p9;s98", "zv_sig;v1;p1;s7"});
  EXPECT_EQ(GetNorvantaSignatureFields(*doc.q).size(), 5u);  // "other..." is not the system's
  EXPECT_EQ(GetCurrentSignaturePageNoAndCount(*doc.q), (SignatureFieldName{2, 7}));

  FormDoc looped(1, {"zv_sig;v1;p1;s1", "zv_sig;v1;p1;s2"}, /*cycle=*/true);
  EXPECT_EQ(GetCurrentSignaturePageNoAndCount(*looped.q), (SignatureFieldName{1, 2}));
}

TEST(SignatureSlotTest, GridOnA600By800Page) {
  const Rectangle want[] = {
      {40, 599.12, 292.2, 700}, {307.8, 599.12, 560, 700}, {40, 482.64, 292.2, 583.52}, {307.8, 482.64, 560, 583.52}};
  for (int i = 0; i < 4; ++i) {
    ExpectRect(CalculateSignaturePosition(2, i + 1, 100, 40, 600, 800), want[i], "slot " + std::to_string(i + 1));
  }
  // One column: every slot at the left margin, one below the other.
  ExpectRect(CalculateSignaturePosition(1, 2, 100, 40, 600, 800), {40, 274.64, 552.2, 479.52}, "one column, slot 2");
  // Three columns: slot 1 in the middle, slot 2 left, slot 3 right.
  EXPECT_GT(CalculateSignaturePosition(3, 1, 100, 40, 600, 800)[0],
            CalculateSignaturePosition(3, 2, 100, 40, 600, 800)[0]);
  EXPECT_GT(CalculateSignaturePosition(3, 3, 100, 40, 600, 800)[0],
            CalculateSignaturePosition(3, 1, 100, 40, 600, 800)[0]);
}

model::DocumentOptions Grid(std::int64_t start, std::int64_t end, std::int64_t max, std::int64_t columns = 2) {
  model::DocumentOptions o;
  o.SignaturePageStart = start, o.SignaturePageEnd = end, o.SignatureCountMax = max, o.SignaturePageColumns = columns;
  return o;
}

std::vector<std::string> Signed(int count, int pages_from, int per_page) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) {
    names.push_back("zv_sig;v1;p" + std::to_string(pages_from + (n - 1) / per_page) + ";s" + std::to_string(n));
  }
  return names;
}

TEST(SignatureSlotTest, NextSlotMovesToTheNextPageAndStopsAtTheMaximum) {
  FormDoc fresh(6);
  auto first = GetNextSignaturePosition(*fresh.q, 100, 40, Grid(5, 6, 20));
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->Page, 5);
  EXPECT_EQ(first->Number, 1);
  ExpectRect(first->Rect, {40, 599.12, 292.2, 700}, "first slot");

  FormDoc ten(6, Signed(10, 5, 10));
  auto eleventh = GetNextSignaturePosition(*ten.q, 100, 40, Grid(5, 6, 20));
  ASSERT_TRUE(eleventh.has_value()) << eleventh.error().Text();
  EXPECT_EQ(eleventh->Page, 6);
  EXPECT_EQ(eleventh->Number, 11);
  ExpectRect(eleventh->Rect, {40, 599.12, 292.2, 700}, "index 1 of the second page");

  FormDoc three(6, Signed(3, 5, 10));
  auto fourth = GetNextSignaturePosition(*three.q, 100, 40, Grid(5, 6, 20));
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(fourth->Page, 5);
  ExpectRect(fourth->Rect, {307.8, 482.64, 560, 583.52}, "slot 4");

  FormDoc twenty(6, Signed(20, 5, 10));
  auto full = GetNextSignaturePosition(*twenty.q, 100, 40, Grid(5, 6, 20));
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(errors::Is(full.error(), MaxSignaturesExceeded));
  EXPECT_EQ(full.error().Text(), "max signatures exceeded");
}

TEST(SignatureSlotTest, OutsideGridValuesFailClearly) {
  struct Case {
    std::string name;
    std::vector<std::string> fields;
    model::DocumentOptions options;
    std::string want;  // part of the message
  } cases[] = {
      {"end before start", {}, Grid(3, 2, 10), "invalid signature page"},
      {"start before the first page", {}, Grid(0, 1, 10), "invalid signature page"},
      {"no slots at all", {}, Grid(1, 1, 0), "max signatures exceeded"},
      {"page beyond the document", {}, Grid(9, 9, 10), "beyond the document"},
      {"no columns", {}, Grid(1, 1, 10, 0), "columns"},
      {"too many columns", {}, Grid(1, 1, 10, 1000), "columns"},
      {"fewer slots than pages", {"zv_sig;v1;p1;s1"}, Grid(1, 3, 2), "no slots"},
      {"signature on a page before the grid", {"zv_sig;v1;p1;s3"}, Grid(2, 3, 20), "invalid signature page"},
      {"last grid page full", {"zv_sig;v1;p3;s10"}, Grid(2, 3, 20), "invalid signature page"},
      {"huge page number", {"zv_sig;v1;p9223372036854775807;s10"}, Grid(2, 9223372036854775807, 100), "no slots"},
      {"huge page number, full page",
       {"zv_sig;v1;p9223372036854775807;s10"},
       Grid(9223372036854775806, 9223372036854775807, 20),
       "invalid signature page"},
      {"slot number beyond its page", {"zv_sig;v1;p2;s25"}, Grid(2, 3, 40), "outside"},
  };
  for (const auto& c : cases) {
    FormDoc doc(3, c.fields);
    auto got = GetNextSignaturePosition(*doc.q, 100, 40, c.options);
    ASSERT_FALSE(got.has_value()) << c.name << ": page " << got->Page;
    EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << c.name << ": " << got.error().Text();
  }
}

}  // namespace
}  // namespace norvanta::pdf::geometry
