/*
 * Builds small PDFs in memory and checks how places for signatures are found in them, taken out
 * again and looked up by name. Places come from three sources: marker texts in the page content,
 * empty signature fields in the form, and anchor texts named by the caller. The finders return a
 * map from name to page, rectangle and, for fields, handles into the open QPDF. That map is then
 * handed to the field removal with the same QPDF, so the two must stay together. The last tests
 * store the positions as a preparation would and check that names still resolve once the fields
 * are gone. Table cases run in a loop, with SCOPED_TRACE telling which one failed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "../pdf_test_support.hpp"
#include "../text/text_fixtures.hpp"
#include "pdf/placeholders/annotation_copy.hpp"
#include "pdf/placeholders/dimension.hpp"
#include "pdf/placeholders/field_removal.hpp"
#include "pdf/placeholders/placeholder_validation.hpp"
#include "pdf/placeholders/signature_anchors.hpp"
#include "pdf/placeholders/signature_placeholders.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "platform/context/context.hpp"

namespace norvanta::pdf::placeholders {
namespace {

using text_test::MakeContentPdf;
using text_test::PageSpec;

const Context kCtx = Context::Background();

// The size check comes first because the loop indexes `want` by the size of `got`. A failed ASSERT
// leaves this helper, not the test that called it. The index is printed with a mismatch, in the
// order left, bottom, right, top.
void ExpectRect(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

// Helvetica text whose first glyph's box starts at (100, 500): the baseline lies 2.07 points
// above the descent at size 10.
std::string TextAt100x500(const std::string& literal) { return "BT /F1 10 Tf 100 502.07 Td (" + literal + ") Tj ET"; }

// Expected values fix the factors: 5cm is 5 * 28.3465 = 141.7325 and 10mm is 10 * 2.83465 =
// 28.3465. A user unit divides the physical length, so 1in under unit 2 is 72 / 2 = 36, while a
// unit of 0 leaves 3 as it is. Outer blanks are accepted, but a blank before the unit, a bare
// leading or trailing point, a plus sign and an unknown unit are not.
TEST(PlaceholderDimension, ParsesNumbersAndUnits) {
  struct Case {
    std::string text;
    double user_unit;
    std::optional<double> points;
  } cases[] = {
      {"72", 1, 72},
      {"5cm", 1, 141.7325},
      {" 10mm ", 1, 28.3465},
      {"1in", 1, 72},
      {"-2.5pt", 1, -2.5},
      {"1in", 2, 36},
      {"3", 0, 3},
      {"1 in", 1, std::nullopt},
      {"2.", 1, std::nullopt},
      {".5", 1, std::nullopt},
      {"5px", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"+3", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseDimension(c.text, c.user_unit);
    // No expected value means the text must be refused. The same message covers each refused form,
    // including the empty text, which callers with an optional dimension have to handle before
    // they parse.
    if (!c.points) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Text(), "invalid dimension format");
      continue;
    }
    ASSERT_TRUE(v) << v.error().Text();
    // The tolerance is tight enough to tell the rounded factor from the exact one: 5 / 2.54 * 72
    // is about 141.7323, which is 0.0002 away from the expected 141.7325 and would fail.
    EXPECT_NEAR(*v, *c.points, 1e-9);
  }
}

// The anchor (100, 500) is the top-left corner before offsets. Without sizes the box is 180 x 72,
// giving 500 - 72 = 428 at the bottom. One given size fixes the other at a ratio of 2.5: a width
// of 141.7325 gives a height of 56.693 and a bottom of 443.307, and a height of 40 gives a width
// of 100. A positive y offset moves down: 1in puts the top at 428 and the bottom at 356. The user
// unit 2 halves 5cm but leaves the default 180 x 72 unchanged.
TEST(PlaceholderDimension, RectanglesHangBelowTheAnchorPoint) {
  struct Case {
    std::string x, y, w, h;
    double user_unit;
    std::vector<double> rect;
    std::string error;
  } cases[] = {
      {"", "", "", "", 1, {100, 428, 280, 500}, ""},
      {"", "", "5cm", "", 1, {100, 443.307, 241.7325, 500}, ""},
      {"10mm", "1in", "", "", 1, {128.3465, 356, 308.3465, 428}, ""},
      {"", "", "", "40", 1, {100, 460, 200, 500}, ""},
      {"", "", "100", "999", 1, {100, 460, 200, 500}, ""},
      {"", "", "5cm", "", 2, {100, 471.6535, 170.86625, 500}, ""},
      {"", "", "", "", 2, {100, 428, 280, 500}, ""},
      {"", "", "0", "", 1, {}, "width \"0\" must be positive"},
      {"", "", "-1cm", "", 1, {}, "width \"-1cm\" must be positive"},
      {"", "", "", "x", 1, {}, "invalid height \"x\": invalid dimension format"},
      {"1 cm", "", "", "", 1, {}, "invalid x offset \"1 cm\": invalid dimension format"},
      {"", "y", "", "", 1, {}, "invalid y offset \"y\": invalid dimension format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x + "|" + c.y + "|" + c.w + "|" + c.h);
    auto r = anchorRectangle(c.x, c.y, c.w, c.h, 100, 500, c.user_unit);
    // An empty error text marks a case that must succeed. The error cases also fix which input is
    // named and that it is quoted as given, for example "-1cm" and not its value in points.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    ExpectRect(*r, c.rect);
  }
}

// processMemoryFile reads from the caller's buffer without copying it, so `pdf` has to outlive
// `q`. The QPDF itself ends with this function, so callers may use plain values of the result,
// such as page and rectangle, but not object handles. Tests that need the widget open their own
// QPDF.
Result<PlaceholderMap> FindIn(const std::string& pdf) {
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  return FindSignaturePlaceholders(kCtx, q);
}

// The name comes from "id" or from "role". A marker that gives no usable name, has a width of zero
// or has a blank between ##SIG and the brace is skipped without an error. The rectangles match the
// dimension table because the text box starts at (100, 500): with /UserUnit 2, 5cm becomes
// 70.86625 wide and 28.3465 high.
TEST(PlaceholderMarkers, MarkersGiveNamedRectangles) {
  struct Case {
    std::string marker;
    std::string entries;
    std::string name;
    std::vector<double> rect;
  } cases[] = {
      {R"(##SIG{"id":"m1"})", "", "m1", {100, 428, 280, 500}},
      {R"(##SIG{"id":"m1","w":"5cm"})", "", "m1", {100, 443.307, 241.7325, 500}},
      {R"(##SIG{"role":"signer","x":"10mm","y":"1in"})", "", "signer", {128.3465, 356, 308.3465, 428}},
      {R"(##SIG{"id":"m1","w":"5cm"})", "/UserUnit 2", "m1", {100, 471.6535, 170.86625, 500}},
      {R"(##SIG{"id":5})", "", "", {}},
      {R"(##SIG{"name":"x"})", "", "", {}},
      {R"(##SIG{"id":"m1","w":"0"})", "", "", {}},
      {R"(##SIG {"id":"m1"})", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    // The default resources are passed on explicitly because the extra page entries come after
    // them in PageSpec. Those entries carry /UserUnit for the case that needs it.
    auto found = FindIn(MakeContentPdf({{TextAt100x500(c.marker), PageSpec{}.resources, c.entries}}));
    ASSERT_TRUE(found) << found.error().Text();
    // An empty name stands for a marker that yields nothing. The search must still succeed, so one
    // malformed marker doesn't make the whole document unusable.
    if (c.name.empty()) {
      EXPECT_TRUE(found->empty());
      continue;
    }
    ASSERT_EQ(found->size(), 1u);
    const model::SignaturePlaceholder& p = found->at(c.name);
    EXPECT_EQ(p.PlaceholderType, "text_field");
    EXPECT_EQ(p.PageNumber, 1);
    EXPECT_EQ(p.PlaceholderText, c.marker);
    EXPECT_TRUE(p.RemoveText);
    // A marker has occurrence 0, while anchor matches on a page are counted from 1. The full
    // marker text in PlaceholderText identifies what is to be removed.
    EXPECT_EQ(p.TextOccurrence, 0);
    ExpectRect(p.Rectangle, c.rect);
  }
}

TEST(PlaceholderMarkers, LongMarkerTextsAreScannedWithoutTrouble) {
  // A marker holding a large value (such as an image in Base64) on a long page text.
  std::string value(300000, 'A');
  // The 200000 number signs before the marker offer a possible marker start at nearly each
  // position, and the value puts 300000 characters before the closing brace. A scan that recursed
  // per character or started over from each sign would run out of stack or time here. The
  // additional key "v" must not keep the marker from being accepted.
  std::string content =
      "BT /F1 1 Tf 10 10 Td (" + std::string(200000, '#') + "##SIG{\"id\":\"big\",\"v\":\"" + value + "\"}) Tj ET";
  auto found = FindIn(MakeContentPdf({{content}}));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->count("big"), 1u);
}

// A document with pages from `pages`, an empty signature field "sig1" on page `field_page`, a
// signed field "done", and optionally an unrelated text field also named "sig1".
std::string WithFields(const std::vector<PageSpec>& pages, int field_page, bool twin_text_field) {
  std::string base = MakeContentPdf(pages);
  QPDF q;
  q.processMemoryFile("in", base.data(), base.size());
  auto all = q.getAllPages();
  QPDFObjectHandle fields = QPDFObjectHandle::newArray();
  // One object serves as both form field and widget, so it is made indirect and the same reference
  // goes into the page's /Annots and the form's /Fields. The order of the calls is the order of
  // /Fields, which later tests rely on when they take item 0 as "sig1".
  auto add = [&](const std::string& dict, QPDFObjectHandle page) {
    QPDFObjectHandle field = q.makeIndirectObject(QPDFObjectHandle::parse(dict));
    field.replaceKey("/P", page);
    // The array is created just once per page. With `field_page` 1, "sig1" and "done" share a
    // page, and a new array for the second would drop the first widget.
    if (!page.hasKey("/Annots")) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(field);
    fields.appendItem(field);
    return field;
  };
  // Page numbers count from 1 here and in the placeholders, while the vector counts from 0.
  QPDFObjectHandle page = all.at(static_cast<size_t>(field_page - 1));
  add("<< /FT /Sig /T (sig1) /Type /Annot /Subtype /Widget /Rect [50 60 250 140] /F 4 >>", page);
  // The /V entry is what makes this field signed; type and widget are otherwise like those of
  // "sig1". It is put on the first page whatever `field_page` says.
  add("<< /FT /Sig /T (done) /Type /Annot /Subtype /Widget /Rect [300 60 500 140] /V << /Type /Sig >> >>", all.at(0));
  if (twin_text_field) {
    // The same /T with type /Tx shows whether removal goes by the field found or merely by its
    // name.
    add("<< /FT /Tx /T (sig1) /V (keep me) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] >>", all.at(0));
  }
  QPDFObjectHandle acroform = QPDFObjectHandle::newDictionary();
  acroform.replaceKey("/Fields", fields);
  q.getRoot().replaceKey("/AcroForm", acroform);
  // The document is written out and read again by the callers, so they work on parsed objects.
  // Handles from this QPDF are of no use to them.
  return text_test::WriteQpdf(q);
}

// The field sits on page 2 of two, so a search that stopped at the first page or counted from 0
// would be noticed. Its rectangle is the widget's /Rect as it stands, without the sizing used for
// markers and anchors.
TEST(PlaceholderFields, EmptySignatureFieldsAreFoundOnTheirPage) {
  const std::string pdf = WithFields({{""}, {""}}, 2, false);
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  auto found = FindSignaturePlaceholders(kCtx, q);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);  // the signed field is not a placeholder
  const model::SignaturePlaceholder& p = found->at("sig1");
  EXPECT_EQ(p.PlaceholderType, "signature_field");
  EXPECT_EQ(p.PageNumber, 2);
  ExpectRect(p.Rectangle, {50, 60, 250, 140});
  // The widget handle can be checked here because `q` is still open in this test.
  EXPECT_TRUE(QPDFObjectHandle(p.Widget).isDictionary());

  // A marker of the same name takes the field's place.
  auto replaced = FindIn(WithFields({{TextAt100x500(R"(##SIG{"id":"sig1"})")}, {""}}, 2, false));
  ASSERT_TRUE(replaced);
  // Marker and field have the same name but lie on pages 1 and 2. Type and page together show that
  // the entry was replaced as a whole and not merged from both.
  EXPECT_EQ(replaced->at("sig1").PlaceholderType, "text_field");
  EXPECT_EQ(replaced->at("sig1").PageNumber, 1);
}

TEST(PlaceholderFields, LoopsInTheFieldTreeEnd) {
  const std::string pdf = WithFields({{""}}, 1, false);
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  // A parent field that lists itself and the first field among its kids, and is listed twice.
  QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
  // The parent is indirect so that its own /Kids array can refer back to it. It has a name and
  // type /Sig, but it has kids, so it must not turn up as a placeholder itself.
  QPDFObjectHandle parent = q.makeIndirectObject(QPDFObjectHandle::parse("<< /T (loop) /FT /Sig >>"));
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  kids.appendItem(parent);
  kids.appendItem(fields.getArrayItem(0));
  parent.replaceKey("/Kids", kids);
  fields.appendItem(parent);
  fields.appendItem(parent);
  // The walk can reach "sig1" directly and through both listings of the parent. One entry under
  // the plain name shows that the self-reference ends and that no second name, such as one
  // prefixed with the parent's, is added.
  auto found = FindSignaturePlaceholders(kCtx, q);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
  EXPECT_EQ(found->count("sig1"), 1u);
}

// Works like FindIn but for anchor texts. The same lifetime holds: once this returns, the QPDF is
// gone and the plain values of the result remain usable.
Result<PlaceholderMap> Anchors(const std::vector<PageSpec>& pages, const std::vector<model::SignatureAnchor>& anchors) {
  std::string pdf = MakeContentPdf(pages);
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  return FindAnchorPlaceholders(kCtx, q, anchors);
}

TEST(PlaceholderAnchors, OccurrencesCountOverTheDocument) {
  std::vector<PageSpec> pages = {
      {TextAt100x500("Sign here")}, {TextAt100x500("nothing")}, {"BT /F1 10 Tf 50 300 Td (and Sign here too) Tj ET"}};
  // "Sign" stands on pages 1 and 3, so occurrence 2 in the document is the first one on page 3,
  // and TextOccurrence is 1. The second anchor states no occurrence and gets the first match.
  auto found = Anchors(pages, {{.ID = "a", .Anchor = "Sign", .Occurrence = 2, .W = "100", .RemoveAnchor = true},
                               {.ID = "b", .Anchor = "Sign"}});
  ASSERT_TRUE(found) << found.error().Text();
  const model::SignaturePlaceholder& a = found->at("a");
  EXPECT_EQ(a.PageNumber, 3);
  EXPECT_EQ(a.TextOccurrence, 1);
  EXPECT_EQ(a.PlaceholderText, "Sign");
  EXPECT_TRUE(a.RemoveText);
  // "and " is 19.46 points wide at size 10; the box hangs from the descent line.
  ExpectRect(a.Rectangle, {69.46, 297.93 - 40, 169.46, 297.93});
  EXPECT_EQ(found->at("b").PageNumber, 1);
  ExpectRect(found->at("b").Rectangle, {100, 428, 280, 500});
  EXPECT_FALSE(found->at("b").RemoveText);

  // Matches don't overlap: "aa" occurs once in "aaa" and twice in "aaaa".
  std::vector<PageSpec> runs = {{TextAt100x500("aaa")}, {TextAt100x500("aaaa")}};
  // Page 1 holds one match and page 2 holds two, so the third is the second match on page 2. If
  // matches could overlap, page 1 would hold two and the third would be the first on page 2.
  auto third = Anchors(runs, {{.ID = "x", .Anchor = "aa", .Occurrence = 3}});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->at("x").PageNumber, 2);
  EXPECT_EQ(third->at("x").TextOccurrence, 2);
  // The error reports the total over both pages, 1 + 2 = 3. Asking for one more than exists is a
  // failure of the whole call and not an entry left out.
  auto fourth = Anchors(runs, {{.ID = "x", .Anchor = "aa", .Occurrence = 4}});
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().Text(),
            "signature anchor \"aa\" (id \"x\") occurrence 4 not found in document (found 3 occurrence(s))");
}

TEST(PlaceholderAnchors, OccurrencesOnThePageCountTheOwnContent) {
  // A form drawn first shows the anchor text too; removal rewrites only the page's own content.
  std::string pdf = MakeContentPdf({{"/Fm1 Do BT /F1 10 Tf 100 400 Td (Sign here) Tj ET",
                                     "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                                     "/XObject << >> >>"}});
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  // The form stream is created in the opened document, because a stream belongs to one QPDF. The
  // page content already draws /Fm1, and its name is added to the resources below before the
  // search runs.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, "BT /F1 10 Tf 100 700 Td (Sign) Tj ET");
  form.replaceDict(QPDFObjectHandle::parse(
      "<< /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
      "/BaseFont /Helvetica >> >> >> >>"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", form);
  auto found = FindAnchorPlaceholders(kCtx, q,
                                      {{.ID = "form", .Anchor = "Sign", .Occurrence = 1, .RemoveAnchor = true},
                                       {.ID = "body", .Anchor = "Sign", .Occurrence = 2, .RemoveAnchor = true}});
  ASSERT_TRUE(found) << found.error().Text();
  // The text in the form is still found and still counts as document occurrence 1. It is just not
  // marked for removal, although RemoveAnchor was asked for.
  EXPECT_FALSE(found->at("form").RemoveText);
  // In the document this is occurrence 2, but in the page's own content it is the first. Passing 2
  // on to the removal would point past the last match there.
  EXPECT_EQ(found->at("body").TextOccurrence, 1);
  EXPECT_TRUE(found->at("body").RemoveText);
  // Index 3 is the top edge. The text stands at y = 400 in the page and at 700 in the form, so
  // 397.93 also proves which of the two was measured.
  EXPECT_NEAR(found->at("body").Rectangle[3], 400 - 2.07, 1e-9);
}

TEST(PlaceholderAnchors, InvalidAnchorsFailBeforeAnyPageIsRead) {
  struct Case {
    std::vector<model::SignatureAnchor> anchors;
    std::string error;
  } cases[] = {
      {{{.ID = "", .Anchor = "t"}}, "signature anchor missing id (anchor \"t\")"},
      {{{.ID = "a", .Anchor = ""}}, "signature anchor \"a\" missing anchor string"},
      {{{.ID = "a", .Anchor = "t", .Occurrence = -1}}, "signature anchor \"a\" occurrence must be >= 1 (got -1)"},
      {{{.ID = "a", .Anchor = "t", .W = "0"}}, "signature anchor \"a\": width \"0\" must be positive"},
      {{{.ID = "a", .Anchor = "t"}, {.ID = "a", .Anchor = "u"}}, "duplicate signature anchor id \"a\""},
  };
  for (const Case& c : cases) {
    // The page's content can't be parsed, so any read of it would fail differently.
    auto found = Anchors({{"BT (unterminated"}}, c.anchors);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), c.error);
  }
  // The same page with a valid anchor gives the extraction error. This shows that the page really
  // can't be read and that the cases above were refused earlier.
  auto unreadable = Anchors({{"BT (unterminated"}}, {{.ID = "a", .Anchor = "t"}});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().Text().starts_with("failed to extract text for page 1: "))
      << unreadable.error().Text();
  // With no anchors there is nothing to look for, so the unreadable page does no harm and the
  // result is an empty map.
  auto none = Anchors({{"BT (unterminated"}}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PlaceholderAnchors, ParseSignatureAnchors) {
  // Blanks inside an anchor are part of the text to search for and are kept. Key names are matched
  // without regard to case, as "ID" shows, and an unknown key is ignored.
  auto parsed = ParseSignatureAnchors({R"({"id":"a","anchor":" Sign ","occurrence":2,"w":"5cm","removeAnchor":true})",
                                       R"({"ID":"b","anchor":"x","extra":1})"});
  ASSERT_TRUE(parsed) << parsed.error().Text();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].Anchor, " Sign ");
  EXPECT_EQ((*parsed)[0].Occurrence, 2);
  EXPECT_TRUE((*parsed)[0].RemoveAnchor);
  EXPECT_EQ((*parsed)[1].ID, "b");

  // An id made of blanks counts as missing. The number in the message counts from 1, so the second
  // entry is reported as 2, and one bad entry fails the whole list.
  auto blank = ParseSignatureAnchors({R"({"id":"a","anchor":"x"})", R"({"id":" ","anchor":"x"})"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "invalid signature anchor 2: fields \"id\" and \"anchor\" are required");
  auto bad = ParseSignatureAnchors({"{"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("invalid JSON in signature anchor 1: ")) << bad.error().Text();
  auto empty = ParseSignatureAnchors({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Gives the subtypes in array order, so a test can check that the order survived too. A page
// without an /Annots array gives an empty list.
std::vector<std::string> AnnotationSubtypes(QPDFObjectHandle page) {
  std::vector<std::string> out;
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return out;
  for (QPDFObjectHandle a : annots.aitems()) out.push_back(a.getKey("/Subtype").getName());
  return out;
}

TEST(PlaceholderFieldRemoval, FieldAndWidgetLeaveOtherAnnotationsAndFieldsStay) {
  std::string pdf = WithFields({{""}, {"BT /F1 10 Tf 72 700 Td (Page two) Tj ET"}}, 2, true);
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle page2 = q.getAllPages().at(1);
  // A link before the widget and a comment after it.
  QPDFObjectHandle annots = page2.getKey("/Annots");
  QPDFObjectHandle link = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://a.example) >> >>"));
  link.replaceKey("/P", page2);
  // The widget now lies between two other annotations. Taking out the wrong index, or cutting the
  // list at the widget, would show in the order checked below.
  annots.insertItem(0, link);
  annots.appendItem(q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [20 20 30 30] /Contents (note) >>")));
  QPDFObjectHandle content = page2.getKey("/Contents");

  auto found = FindSignaturePlaceholders(kCtx, q);
  ASSERT_TRUE(found);
  // The map holds handles to the field and widget of `q`, so the removal has to get the QPDF that
  // was searched.
  ASSERT_TRUE(removeSignatureFieldPlaceholdersIfNeeded(q, *found));

  QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
  // Of the three fields, "sig1" goes and the other two keep their order. The text field of the
  // same name is still there with its value, so the field isn't removed by name.
  ASSERT_EQ(fields.getArrayNItems(), 2);
  EXPECT_EQ(fields.getArrayItem(0).getKey("/T").getUTF8Value(), "done");
  EXPECT_EQ(fields.getArrayItem(1).getKey("/T").getUTF8Value(), "sig1");
  EXPECT_EQ(fields.getArrayItem(1).getKey("/V").getUTF8Value(), "keep me");

  ASSERT_EQ(q.getAllPages().size(), 2u);
  QPDFObjectHandle replaced = q.getAllPages().at(1);
  // The page is replaced by a new object and not edited in place. Code that still holds the old
  // page's handle after a removal would work on a page that is no longer in the tree.
  EXPECT_NE(replaced.getObjGen(), page2.getObjGen());
  EXPECT_EQ(AnnotationSubtypes(replaced), (std::vector<std::string>{"/Link", "/Text"}));
  // The content stream is shared by reference, not copied.
  EXPECT_EQ(replaced.getKey("/Contents").getObjGen(), content.getObjGen());
  // The link is an object of its own whose /P pointed to the old page. It must follow to the new
  // one, or the annotation would name a page outside the document.
  EXPECT_EQ(link.getKey("/P").getObjGen(), replaced.getObjGen());

  test_support::ScratchDir dir;
  auto path = dir.Put("out.pdf", text_test::WriteQpdf(q));
  EXPECT_TRUE(test_support::QpdfCheckClean(path));
  EXPECT_EQ(text_test::CollapseWhitespace(text_test::PdfToText(path, 2)), "Page two");
}

TEST(PlaceholderFieldRemoval, TextPlaceholdersAndFieldsWithoutWidget) {
  std::string pdf = WithFields({{""}, {""}}, 2, false);
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  const QPDFObjGen page2 = q.getAllPages().at(1).getObjGen();
  PlaceholderMap text_only;
  text_only["m"] = {.PlaceholderType = "text_field", .PageNumber = 2};
  // A placeholder of type "text_field" is a marker in the content, so neither the form nor the
  // page may change. The page's object id is the test for this, since a replaced page gets a new
  // one.
  ASSERT_TRUE(removeSignatureFieldPlaceholdersIfNeeded(q, text_only));
  EXPECT_EQ(q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 2);
  EXPECT_EQ(q.getAllPages().at(1).getObjGen(), page2);

  // A field placeholder without a widget: the field leaves the form, no page changes.
  PlaceholderMap no_widget;
  // Item 0 is "sig1", the first field WithFields adds. The widget is left unset, so there is no
  // annotation to take off a page and the page keeps its object id.
  no_widget["sig1"] = {.PlaceholderType = "signature_field",
                       .PageNumber = 2,
                       .Field = q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0)};
  ASSERT_TRUE(removeSignatureFieldPlaceholdersIfNeeded(q, no_widget));
  EXPECT_EQ(q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 1);
  EXPECT_EQ(q.getAllPages().at(1).getObjGen(), page2);

  PlaceholderMap bad_page;
  // The document has two pages. A widget is given here because, as the case above shows, an entry
  // without one leaves the pages alone.
  bad_page["x"] = {.PlaceholderType = "signature_field", .PageNumber = 7, .Widget = QPDFObjectHandle::newDictionary()};
  auto failed = removeSignatureFieldPlaceholdersIfNeeded(q, bad_page);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "invalid page number 7");
}

// The numbers are returned in stored order. qpdf's own rectangle accessor would sort the corners
// and hide the swapped ones that the rotation test expects.
std::vector<double> RectOf(QPDFObjectHandle annot) {
  std::vector<double> out;
  for (QPDFObjectHandle v : annot.getKey("/Rect").aitems()) out.push_back(v.getNumericValue());
  return out;
}

TEST(PlaceholderAnnotationCopy, AnnotationsFollowTheBlock) {
  QPDF q;
  q.emptyPDF();
  // The owning QPDF is passed to parse because the text holds references such as "1 0 R", which
  // can't be resolved without one.
  QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse(
      &q,
      "<< /Type /Page /MediaBox [0 0 600 800] /Annots ["
      "<< /Subtype /Text /Rect [100 100 200 150] /Contents (c) /P 1 0 R >>"
      "<< /Subtype /Square >>"
      "<< /Subtype /Link /Rect [0 0 60 80] /A << /S /URI /URI (https://b.example) >> /Dest [1 0 R /Fit] >>"
      "<< /Subtype /Link /Rect [0 0 60 80] /A << /Type /Action >> >>"
      "<< /Subtype /Link /Rect [0 0 60 80] /A << /URI (https://c.example) >> /Dest /Named >>"
      "<< /Subtype /FreeText /Rect [10 20 30 40] /DA (/Helv 9 Tf) /Q 1 >>"
      "] >>"));
  // The page is 600 x 800 and the block 300 x 400, so coordinates are halved and then moved by
  // (20, 30). [100 100 200 150] becomes [50 50 100 75] and then [70 80 120 105].
  Block block{.Width = 300, .Height = 400};
  ASSERT_TRUE(cloneAnnotationsFromPage(page, block, 20, 30));
  // Four of six are copied. The square has no /Rect and can't be placed, and the second link has
  // neither a URI nor a destination. This also settles the indexes used below: 0 text, 1 and 2
  // links, 3 free text.
  ASSERT_EQ(block.Annotations.size(), 4u);
  ExpectRect(RectOf(block.Annotations[0]), {70, 80, 120, 105});
  EXPECT_EQ(block.Annotations[0].getKey("/Contents").getUTF8Value(), "c");
  // The reference to the source page is dropped, since the copy is going to sit on another page.
  EXPECT_FALSE(block.Annotations[0].hasKey("/P"));
  QPDFObjectHandle link = block.Annotations[1];
  EXPECT_TRUE(link.getKey("/Subtype").isNameAndEquals("/Link"));
  EXPECT_EQ(link.getKey("/A").getKey("/URI").getUTF8Value(), "https://b.example");
  EXPECT_EQ(link.getKey("/Dest").getArrayNItems(), 2);
  EXPECT_EQ(link.getKey("/BS").getKey("/W").getIntValue(), 0);
  ExpectRect(RectOf(link), {20, 30, 50, 70});
  // A URI action rebuilt from /A without /S, and the named destination.
  EXPECT_TRUE(block.Annotations[2].getKey("/A").getKey("/S").isNameAndEquals("/URI"));
  EXPECT_EQ(block.Annotations[2].getKey("/A").getKey("/URI").getUTF8Value(), "https://c.example");
  EXPECT_TRUE(block.Annotations[2].getKey("/Dest").isNameAndEquals("/Named"));
  EXPECT_EQ(block.Annotations[3].getKey("/DA").getUTF8Value(), "/Helv 9 Tf");
  ExpectRect(RectOf(block.Annotations[3]), {25, 40, 35, 50});
}

TEST(PlaceholderAnnotationCopy, RotatedPagesAndBrokenLinks) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle rotated = QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 600 800] /Rotate 90 /Annots [<< /Subtype /Square /Rect [400 400 500 500] >>] >>");
  Block same{.Width = 600, .Height = 800};
  ASSERT_TRUE(cloneAnnotationsFromPage(rotated, same, 0, 0));
  ASSERT_EQ(same.Annotations.size(), 1u);
  // The block has the page's size, so nothing is scaled and the corners turn clockwise about the
  // centre (300, 400). (400, 400) lies 100 to the right of it and ends 100 below, at (300, 300).
  // (500, 500) ends at (400, 200). The corners are not sorted afterwards, so the first y is the
  // larger one.
  ExpectRect(RectOf(same.Annotations[0]), {300, 300, 400, 200});

  // A MediaBox and /Rotate inherited from the page tree count as the page's own.
  std::string pdf = MakeContentPdf({{""}});
  QPDF tree;
  tree.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle leaf = tree.getAllPages().at(0);
  // The page's own /MediaBox goes and the parent gets both attributes. With half the block size
  // the result is half of the one above: {150, 150, 200, 100}.
  leaf.removeKey("/MediaBox");
  tree.getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 600 800]"));
  tree.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
  leaf.replaceKey("/Annots", QPDFObjectHandle::parse("[<< /Subtype /Square /Rect [400 400 500 500] >>]"));
  Block inherited{.Width = 300, .Height = 400};
  ASSERT_TRUE(cloneAnnotationsFromPage(leaf, inherited, 0, 0));
  ASSERT_EQ(inherited.Annotations.size(), 1u);
  ExpectRect(RectOf(inherited.Annotations[0]), {150, 150, 200, 100});

  QPDFObjectHandle broken = QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 600 800] /Annots [<< /Subtype /Link /Rect [0 0 1 1] /A (text) >>] >>");
  Block block{.Width = 600, .Height = 800};
  // An action that is present but is not a dictionary fails the whole copy, unlike a link without
  // a target, which is left out. An uninitialised handle is refused as well.
  auto failed = cloneAnnotationsFromPage(broken, block, 0, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "link.A is not a PdfObjectDictionary");
  EXPECT_FALSE(copyLinkAnnotation(QPDFObjectHandle()));
}

std::string Prepared(const std::string& pdf) {
  // What a placeholder-mode preparation leaves: the positions in the stored options, the
  // placeholder fields gone.
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  auto found = FindSignaturePlaceholders(kCtx, q);
  EXPECT_TRUE(found);
  model::DocumentOptions options;
  options.SignaturePlacement = "placeholder";
  // The positions are copied before the fields are removed, because the search result is the
  // source for both steps.
  for (const auto& [name, p] : *found) {
    options.PlaceholderPositions[name] = {p.PageNumber, json::List<double>(p.Rectangle)};
  }
  QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  q.getTrailer().replaceKey("/Info", info);
  // EXPECT is used in this helper because ASSERT needs a function that returns nothing.
  EXPECT_TRUE(writer::addNorvantaMetadata(info, options));
  EXPECT_TRUE(removeSignatureFieldPlaceholdersIfNeeded(q, *found));
  return text_test::WriteQpdf(q);
}

TEST(PlaceholderValidation, NamesBeforeAndAfterPreparation) {
  // One page with a marker "m1", an empty field "sig1" and a signed field "done". In the prepared
  // copy the field is gone, so "sig1" can be confirmed there just from the stored positions. The
  // names listed in the last error come from those positions too, in sorted order.
  const std::string plain = WithFields({{TextAt100x500(R"(##SIG{"id":"m1"} Anchor)")}}, 1, false);
  const std::string prepared = Prepared(plain);
  struct Case {
    const std::string* pdf;
    std::string name;
    std::string error;
  } cases[] = {
      {&plain, "sig1", ""},
      {&plain, "m1", ""},
      {&plain, "done", "placeholder field 'done' not found as empty signature field in PDF"},
      {&plain, "anchor-id", "placeholder field 'anchor-id' not found as empty signature field in PDF"},
      {&prepared, "sig1", ""},
      {&prepared, "m1", ""},
      {&prepared, "x", "placeholder field 'x' not found in prepared document (available: [m1 sig1])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(*c.pdf);
    // Starting at offset 100 shows that the check reads the document from its beginning, wherever
    // the caller left the stream.
    in.seekg(100);
    Status status = ValidatePlaceholderExists(kCtx, in, c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().Text();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), c.error);
    }
    // The stream is back at 0 after success and after failure, so the caller can read the document
    // next without seeking.
    EXPECT_EQ(in.tellg(), 0);
  }

  // An empty name is valid without reading anything.
  std::istringstream unread("not a pdf");
  // The position stays at 4, unlike in the cases above, which shows that the stream was not even
  // rewound.
  unread.seekg(4);
  EXPECT_TRUE(ValidatePlaceholderExists(kCtx, unread, ""));
  EXPECT_EQ(unread.tellg(), 4);
  std::istringstream garbage("not a pdf");
  auto failed = ValidatePlaceholderExists(kCtx, garbage, "sig1");
  ASSERT_FALSE(failed);
  // The processor's own message for input that is not a PDF.
  EXPECT_EQ(failed.error().Text(),
            "failed to check document status: unable to process pdf. Please make sure the pdf is correctly set and "
            "try again");
}

}  // namespace
}  // namespace norvanta::pdf::placeholders
