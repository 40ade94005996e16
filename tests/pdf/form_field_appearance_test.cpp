/*
 * Builds small PDF forms in memory and checks two stages: turning a field's value into an
 * appearance, and drawing appearances onto the page while the fields are removed. For text, TextOf
 * builds one field and generates its appearance, and Read turns the content back into size, colour
 * and positioned strings, so that layout can be checked without comparing whole streams. The
 * flattening tests run FlattenFields with a generator and a predicate that accepts every field,
 * then inspect the counts and the page. The Form is taken from the document after the builder has
 * added the fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "form_fixture.hpp"
#include "pdf/form/field.hpp"
#include "pdf/form/field_appearance.hpp"
#include "pdf/form/flatten_fields.hpp"
#include "pdf/form/form_flattening.hpp"
#include "pdf/form/standard_font.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "support/cpu_time.hpp"

namespace norvanta::pdf::form {
namespace {

using form_test::FormBuilder;

// Gives the first field with this full name, or null when there is none. Callers dereference the
// result at once, so the name must be one the test has added.
std::shared_ptr<Field> Named(const Form& form, const std::string& name) {
  for (const auto& f : form.AllFields()) {
    if (f->FullName() == name) return f;
  }
  return nullptr;
}

// What a generated text appearance shows: font size, and each shown string with the text
// position it starts at.
struct Shown {
  double size = 0;
  // The last colour operator as WriteContent prints it, line end included, such as "1 0 0 rg\n".
  std::string color;
  struct Run {
    double x, y;
    std::string bytes;
  };
  std::vector<Run> runs;
};

// Follows Tf, Td, Tj and the fill colours and ignores other operators. Td offsets add up over the
// whole content, so "2 5 Td" and then "50 0 Td" puts the second string at x = 52. The positions
// hold for content with one text object that is placed by Td alone; Tm, cm and a second BT aren't
// taken into account.
Shown Read(const std::string& content) {
  Shown out;
  auto ops = syntax::ParseContent(content);
  // The message is built only on a failure, so error() isn't called on a good result. The empty
  // Shown returned then fails the caller's check of the number of runs.
  EXPECT_TRUE(ops) << ops.error().Text();
  if (!ops) return out;
  double x = 0, y = 0;
  for (auto& op : *ops) {
    std::vector<QPDFObjectHandle> a = op.operands;
    if (op.op == "Tf") out.size = a[1].getNumericValue();
    if (op.op == "rg" || op.op == "g") out.color = syntax::WriteContent({op}).value_or("");
    if (op.op == "Td") {
      x += a[0].getNumericValue();
      y += a[1].getNumericValue();
    }
    if (op.op == "Tj") out.runs.push_back({x, y, a[0].getStringValue()});
  }
  return out;
}

// Generates the appearance of a text field "f" built by `make`.
Appearance TextOf(const std::function<QPDFObjectHandle(FormBuilder&)>& make) {
  FormBuilder b;
  QPDFObjectHandle widget = make(b);
  auto form = Form::Of(b.Qpdf());
  FieldAppearance generator;
  auto result = generator.GenerateAppearanceDict(*form, *Named(*form, "f"), widget);
  // ASSERT needs a function that returns void, so this check doesn't stop, and the return below
  // has to test the same three conditions again.
  EXPECT_TRUE(result && *result && (*result)->N);
  return result && *result && (*result)->N ? *(*result)->N : Appearance{};
}

TEST(FieldAppearanceTest, TextIsWinAnsiInHelvetica) {
  struct Case {
    std::string value;
    std::string bytes;
  };
  // Characters with a WinAnsi code get that one byte: ü is fc, € is 80. Others become one "?" per
  // character, not per UTF-8 byte, so the two Japanese characters give two. The literals are split
  // after \xdf and \xf3 because a hex escape takes in every hex digit that follows, here the e or
  // d of the text.
  const Case cases[] = {
      {"Grüße, Noël, perché",
       "Gr\xfc\xdf"
       "e, No\xebl, perch\xe9"},
      {"5 € – «ok»", "5 \x80 \x96 \xabok\xbb"},
      {"Łódź 日本",
       "?\xf3"
       "d? ??"},
  };
  for (const Case& c : cases) {
    Appearance a = TextOf([&](FormBuilder& b) { return b.Text("f", {0, 0, 300, 20}, c.value); });
    Shown shown = Read(a.Content);
    ASSERT_EQ(shown.runs.size(), 1u) << a.Content;
    EXPECT_EQ(shown.runs[0].bytes, c.bytes);
    QPDFObjectHandle resources = a.Resources;
    QPDFObjectHandle font = resources.getKey("/Font").getKey("/Helv");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
  }
}

TEST(FieldAppearanceTest, TextLayout) {
  const double w = 200, h = 20;
  struct Case {
    const char* name;
    std::string value;
    std::string da;  // "" for the form's "/Helv 0 Tf 0 g"
    long long flags;
    int quadding;
    double size;   // expected font size; 0: only check that the text fits
    size_t lines;  // Tj runs
  };
  // The form's size 0 asks for a fitted size, which is 12 in a box 20 high. Thirty W at 944/1000
  // each would be about 340 wide at that size, so they must shrink to roughly 7 or less to fit
  // 200. The damaged /DA opens 200,000 arrays before a valid "/Helv 9 Tf"; the expected 12 shows
  // that the 9 isn't picked up.
  const Case cases[] = {
      {"fitted to the height", "Anna", "", 0, 0, 12, 1},
      {"shrunk to the width", std::string(30, 'W'), "", 0, 0, 0, 1},
      {"size and colour of /DA", "Anna", "/Helv 9 Tf 1 0 0 rg", 0, 0, 9, 1},
      {"centred", "Anna", "", 0, 1, 12, 1},
      {"right", "Anna", "", 0, 2, 12, 1},
      {"comb of 4", "1234", "", kFlagComb, 0, 0, 4},
      {"password", "geheim", "", kFlagPassword, 0, 12, 1},
      // A /DA that can't be read leaves the defaults, whatever it holds.
      {"damaged /DA", "Anna", std::string(200'000, '[') + " /Helv 9 Tf", 0, 0, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Appearance a = TextOf([&](FormBuilder& b) {
      // The rectangle starts at (10, 10), not at the origin, so the check of BBox shows that the
      // appearance has its own coordinates from 0.
      QPDFObjectHandle f = b.Text("f", {10, 10, 10 + w, 10 + h}, c.value, c.flags);
      if (!c.da.empty()) f.replaceKey("/DA", QPDFObjectHandle::newString(c.da));
      if (c.quadding != 0) f.replaceKey("/Q", QPDFObjectHandle::newInteger(c.quadding));
      if (c.flags & kFlagComb) f.replaceKey("/MaxLen", QPDFObjectHandle::newInteger(4));
      return f;
    });
    EXPECT_EQ(a.BBox, (std::array<double, 4>{0, 0, w, h}));
    Shown shown = Read(a.Content);
    ASSERT_EQ(shown.runs.size(), c.lines) << a.Content;
    if (c.size > 0) {
      EXPECT_NEAR(shown.size, c.size, 0.01);
    }
    for (const auto& run : shown.runs) {
      // Measured at the size found in the content, so the bounds also hold the cases without an
      // expected size to the box.
      double width = HelveticaTextWidth(run.bytes, shown.size);
      EXPECT_GE(run.x, 0) << a.Content;
      EXPECT_LE(run.x + width, w + 0.01) << a.Content;
      // Vertically the glyphs stay inside the box.
      EXPECT_GE(run.y + kHelveticaDescent * shown.size / 1000, 0) << a.Content;
      EXPECT_LE(run.y + kHelveticaAscent * shown.size / 1000, h) << a.Content;
    }
    std::string name = c.name;
    if (name == "size and colour of /DA") {
      EXPECT_EQ(shown.color, "1 0 0 rg\n");
    }
    if (name == "centred") {
      double width = HelveticaTextWidth("Anna", 12);
      EXPECT_NEAR(shown.runs[0].x, (w - width) / 2, 0.01);
    }
    if (name == "right") {
      // Right-aligned text ends 2 units before the edge, at 198 of 200.
      EXPECT_NEAR(shown.runs[0].x + HelveticaTextWidth("Anna", 12), w - 2, 0.01);
    }
    if (name == "comb of 4") {
      for (size_t i = 0; i < 4; ++i) {
        // Each character is centred in its own cell of 200 / 4 = 50. At size 12 a digit would be
        // 6.67 wide, so the second would start at 50 + (50 - 6.67) / 2 = 71.66.
        EXPECT_NEAR(shown.runs[i].x, i * w / 4 + (w / 4 - HelveticaWidth('1' + i) * shown.size / 1000) / 2, 0.01);
      }
    }
    if (name == "password") {
      EXPECT_EQ(shown.runs[0].bytes, "******");
    }
  }
}

TEST(FieldAppearanceTest, MultilineTextWrapsInsideTheBox) {
  const std::string text =
      "Sehr geehrte Damen und Herren, hiermit bestätigen wir den Auftrag.\n"
      "Zweite Zeile\n\nNach einer Leerzeile ein Wortungetümohnegleichenundohneende.";
  Appearance a = TextOf([&](FormBuilder& b) { return b.Text("f", {0, 0, 150, 120}, text, kFlagMultiline); });
  Shown shown = Read(a.Content);
  // The text has three non-empty lines of its own, so six runs can come about only by wrapping.
  ASSERT_GE(shown.runs.size(), 6u) << a.Content;
  std::string joined;
  double previous_y = 1e9;
  for (const auto& run : shown.runs) {
    EXPECT_LE(run.x + HelveticaTextWidth(run.bytes, shown.size), 150 - 2 + 0.01) << run.bytes;
    // Strictly falling, so each run stands on a line of its own and in reading order.
    EXPECT_LT(run.y, previous_y);
    EXPECT_GE(run.y + kHelveticaDescent * shown.size / 1000, 0) << a.Content;
    previous_y = run.y;
    joined += run.bytes;
  }
  // Every character is shown once (line breaks and blanks at breaks aside).
  std::string expected = EncodeWinAnsi(text);
  // Blanks go from both sides, since a break may swallow one. Line ends go from the expected text
  // only: a newline byte shown inside a run, or a hyphen added where a long word is split, would
  // fail the comparison.
  std::erase_if(expected, [](char ch) { return ch == ' ' || ch == '\n'; });
  std::erase_if(joined, [](char ch) { return ch == ' '; });
  EXPECT_EQ(joined, expected);
}

TEST(FieldAppearanceTest, ExistingAppearancesAndRegeneration) {
  struct Case {
    bool only_if_missing, regenerate_text;
    bool text_kept, checkbox_kept;
  };
  // By default the text is drawn anew from its value, although "old" is there. OnlyIfMissing keeps
  // it, and RegenerateTextFields overrides that for text. The check box keeps its own drawings in
  // each case.
  const Case cases[] = {
      {false, false, false, true},
      {true, false, true, true},
      {true, true, false, true},
  };
  for (const Case& c : cases) {
    FormBuilder b;
    QPDFObjectHandle text = b.Text("text", {0, 0, 100, 20}, "new");
    b.SetAppearance(text, "old");
    QPDFObjectHandle box = b.CheckBox("box", {0, 30, 10, 40}, true);
    auto form = Form::Of(b.Qpdf());
    FieldAppearance generator;
    generator.OnlyIfMissing = c.only_if_missing;
    generator.RegenerateTextFields = c.regenerate_text;

    auto t = generator.GenerateAppearanceDict(*form, *Named(*form, "text"), text);
    ASSERT_TRUE(t && *t && (*t)->N);
    EXPECT_EQ(!(*t)->N->IsNew(), c.text_kept);
    auto x = generator.GenerateAppearanceDict(*form, *Named(*form, "box"), box);
    ASSERT_TRUE(x && *x);
    EXPECT_EQ((*x)->States.size(), 2u);
    EXPECT_EQ(!(*x)->States.at("Yes").IsNew(), c.checkbox_kept);
  }
}

TEST(FieldAppearanceTest, ButtonsWithoutAppearanceGetAMark) {
  FormBuilder b;
  QPDFObjectHandle box = b.CheckBox("box", {0, 0, 10, 10}, true);
  box.removeKey("/AP");
  // With /AP gone, the name of the ticked state has to come from the field itself; /On differs
  // from the builder's /Yes, so a fixed name would be noticed.
  box.replaceKey("/V", QPDFObjectHandle::newName("/On"));
  box.replaceKey("/AS", QPDFObjectHandle::newName("/On"));
  auto form = Form::Of(b.Qpdf());
  FieldAppearance generator;
  auto x = generator.GenerateAppearanceDict(*form, *Named(*form, "box"), box);
  ASSERT_TRUE(x && *x);
  ASSERT_EQ((*x)->States.count("On"), 1u);
  ASSERT_EQ((*x)->States.count("Off"), 1u);
  EXPECT_NE((*x)->States.at("On").Content.find("/ZaDb"), std::string::npos);
  EXPECT_EQ((*x)->States.at("Off").Content, "");
  EXPECT_EQ((*x)->Select(box, *Named(*form, "box")), &(*x)->States.at("On"));
  // /V still says /On, so the change of the selected state shows that /AS decides.
  box.replaceKey("/AS", QPDFObjectHandle::newName("/Off"));
  EXPECT_EQ((*x)->Select(box, *Named(*form, "box")), &(*x)->States.at("Off"));
}

TEST(FieldAppearanceTest, RotatedWidgetsTurnTheirText) {
  struct Case {
    int rotation;
    std::array<double, 4> bbox;
    std::array<double, 6> matrix;
  };
  // For 90 and 270 degrees the box swaps its sides, and the matrix turns it back onto the 100 by
  // 20 widget. At 90, (x, y) goes to (100 - y, x): the corner (0, 0) lands on (100, 0) and (20,
  // 100) on (0, 20).
  const Case cases[] = {
      {0, {0, 0, 100, 20}, {1, 0, 0, 1, 0, 0}},
      {90, {0, 0, 20, 100}, {0, 1, -1, 0, 100, 0}},
      {180, {0, 0, 100, 20}, {-1, 0, 0, -1, 100, 20}},
      {270, {0, 0, 20, 100}, {0, -1, 1, 0, 0, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Appearance a = TextOf([&](FormBuilder& b) {
      QPDFObjectHandle f = b.Text("f", {0, 0, 100, 20}, "x");
      f.replaceKey("/MK", QPDFObjectHandle::parse("<< /R " + std::to_string(c.rotation) + " >>"));
      return f;
    });
    EXPECT_EQ(a.BBox, c.bbox);
    EXPECT_EQ(a.Matrix, c.matrix);
  }
}

// The flattening itself, with a generator that hands out fixed appearances.
class FixedGenerator : public AppearanceGenerator {
 public:
  Appearance appearance;
  // Field and widget are ignored, so the outcome depends on the box, the matrix and the rectangle
  // alone. The empty second member means no per-state appearances.
  Result<std::optional<AppearanceDict>> GenerateAppearanceDict(const Form&, const Field&, QPDFObjectHandle) override {
    return AppearanceDict{appearance, {}};
  }
};

TEST(FlattenFieldsTest, AppearanceBoxIsMappedOntoTheRectangle) {
  struct Case {
    std::array<double, 4> bbox;
    std::array<double, 6> matrix;
    std::vector<double> rect;
    std::string cm;  // "" when nothing is drawn
  };
  // The box, once turned by its matrix, is scaled and moved onto the rectangle. In the third case
  // the corners are given in reverse and count as 50..150 by 600..620: the scale is 100 / 50 = 2
  // and the shift is 50 - 2 * 10 = 30 and 600 - 2 * 10 = 580. In the fourth the matrix has already
  // made the box 100 by 20, so only a shift is left. A rectangle or box without width draws
  // nothing.
  const Case cases[] = {
      {{0, 0, 100, 20}, {1, 0, 0, 1, 0, 0}, {50, 600, 150, 620}, "1 0 0 1 50 600"},
      {{0, 0, 50, 10}, {1, 0, 0, 1, 0, 0}, {100, 200, 200, 220}, "2 0 0 2 100 200"},
      {{10, 10, 60, 20}, {1, 0, 0, 1, 0, 0}, {150, 620, 50, 600}, "2 0 0 2 30 580"},
      {{0, 0, 20, 100}, {0, 1, -1, 0, 100, 0}, {50, 600, 150, 620}, "1 0 0 1 50 600"},
      {{0, 0, 100, 20}, {1, 0, 0, 1, 0, 0}, {50, 600, 50, 620}, ""},
      {{0, 0, 0, 20}, {1, 0, 0, 1, 0, 0}, {50, 600, 150, 620}, ""},
  };
  for (const Case& c : cases) {
    FormBuilder b;
    b.Text("f", c.rect, "x");
    auto form = Form::Of(b.Qpdf());
    FixedGenerator generator;
    generator.appearance.BBox = c.bbox;
    generator.appearance.Matrix = c.matrix;
    generator.appearance.Content = "0 g 0 0 10 10 re f";
    auto result = FlattenFields(b.Qpdf(), *form, generator, [](const Field&) { return true; });
    ASSERT_TRUE(result) << result.error().Text();
    auto content = syntax::PageContent(b.Page());
    ASSERT_TRUE(content);
    if (c.cm.empty()) {
      EXPECT_EQ(result->Drawn, 0);
      EXPECT_EQ(content->find(" Do"), std::string::npos) << *content;
    } else {
      EXPECT_EQ(result->Drawn, 1);
      EXPECT_NE(content->find(c.cm + " cm\n/FlatField1 Do"), std::string::npos) << *content;
    }
    // Holds for the undrawn cases too: a field with nothing to show is still removed.
    EXPECT_TRUE(result->FormEmpty);
    EXPECT_FALSE(b.Page().hasKey("/Annots"));
  }
}

TEST(FlattenFieldsTest, LargeFormsFlattenInLinearTime) {
  // Work that grows with the square of the form's size: a multi-line value of hundreds of KB in
  // a wide field and a tiny font (lines of tens of thousands of characters), a field with tens
  // of thousands of widget kids held directly in its /Kids, and a field nested thousands of
  // levels down that inherits its type and appearance from the top. Eight times the size may
  // cost about eight times the CPU time (allowed: up to 32 times), never the 64 times of square
  // growth.
  struct Case {
    const char* name;
    // Makes the form at a size of `scale` (1 or 8); returns how many fields it removes.
    std::function<int(FormBuilder&, int)> make;
    int drawn;
  };
  const Case cases[] = {
      {"multi-line value of 40 KB and of 320 KB",
       [](FormBuilder& b, int scale) {
         std::string value;
         while (value.size() < static_cast<std::size_t>(scale) * 40 * 1024) {
           value += "Lorem ipsum dolor sit amet, consectetur ";
         }
         QPDFObjectHandle f = b.Text("long", {0, 0, 14400, 700}, value, kFlagMultiline);
         f.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0.25 Tf 0 g"));
         return 1;
       },
       1},
      {"10,000 and 80,000 direct widget kids",
       [](FormBuilder& b, int scale) {
         QPDFObjectHandle field =
             b.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /T (many) /FT /Tx /V (value) /Kids [] >>"));
         // The handle shares the array with the field, so widgets appended through it become the
         // field's kids. They stay direct objects.
         QPDFObjectHandle kids = field.getKey("/Kids");
         for (int i = 0; i < scale * 10000; ++i) {
           QPDFObjectHandle widget = QPDFObjectHandle::newDictionary();
           widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
           // All four numbers are equal, so the rectangle has no area and nothing is drawn; the
           // case measures the walk over the kids.
           widget.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                          std::vector<QPDFObjectHandle>(4, QPDFObjectHandle::newInteger(i % 100))));
           kids.appendItem(widget);
         }
         b.AcroForm().getKey("/Fields").appendItem(field);
         return 1;
       },
       0},
      {"a field 1,000 and 8,000 levels down",
       [](FormBuilder& b, int scale) {
         const int levels = scale * 1000;
         QPDFObjectHandle node = b.Qpdf().makeIndirectObject(
             QPDFObjectHandle::parse("<< /T (top) /FT /Tx /DA (/Helv 10 Tf 0 g) /Kids [] >>"));
         b.AcroForm().getKey("/Fields").appendItem(node);
         // Starts at 1 because the top is the first level. At scale 1 that makes 1,000 nodes, and
         // with the leaf 1,001 removed fields.
         for (int i = 1; i < levels; ++i) {
           QPDFObjectHandle kid = b.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /T (level) /Kids [] >>"));
           node.getKey("/Kids").appendItem(kid);
           node = kid;
         }
         // The leaf has a /Rect, so Detached puts it on the page as a widget but not into /Fields;
         // it is reached through its parents only.
         node.getKey("/Kids").appendItem(
             b.Detached(QPDFObjectHandle::parse("<< /T (leaf) /V (deep) /Rect [50 700 300 720] /F 4 >>")));
         return levels + 1;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The least CPU time of three flattenings of the form at the given scale: on a loaded
    // machine a single run's time is also the cost of sharing caches.
    auto work = [&](int scale) {
      std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
      for (int run = 0; run < 3; ++run) {
        // Flattening changes the document, so each run needs a new form. Building it and reading
        // the fields happen before the clock starts.
        FormBuilder b;
        const int removed = c.make(b, scale);
        auto form = Form::Of(b.Qpdf());
        formAppearanceGenerator generator;
        const auto start = norvanta::test_support::ThreadCpuTime();
        auto result = FlattenFields(b.Qpdf(), *form, generator, [](const Field&) { return true; });
        least = std::min(least, norvanta::test_support::ThreadCpuTime() - start);
        EXPECT_TRUE(result) << result.error().Text();
        if (!result) continue;
        EXPECT_EQ(result->Drawn, c.drawn);
        EXPECT_EQ(result->RemovedFields, removed);
        EXPECT_TRUE(result->FormEmpty);
      }
      return least;
    };
    const auto small = work(1);
    const auto large = work(8);
    // The floor of 1 ms keeps a very short small run from making the limit too tight: with 0.2 ms
    // measured, the large form may still take 32 ms.
    EXPECT_LT(large, 32 * std::max(small, std::chrono::nanoseconds(std::chrono::milliseconds(1))))
        << std::chrono::duration_cast<std::chrono::microseconds>(small).count() << " µs for the small form, "
        << std::chrono::duration_cast<std::chrono::microseconds>(large).count() << " µs for the large one";
  }
}

TEST(FlattenFieldsTest, InheritedResourcesAndOtherAnnotationsSurvive) {
  FormBuilder b;
  // Move the page's resources to the page tree, where the page inherits them.
  QPDFObjectHandle page = b.Page();
  QPDFObjectHandle pages = b.Qpdf().getRoot().getKey("/Pages");
  pages.replaceKey("/Resources", page.getKey("/Resources"));
  page.removeKey("/Resources");
  b.Text("f", {50, 600, 150, 620}, "Anna");
  // The 0 is for the field flags, the 2 is the annotation's Hidden flag. The field is therefore
  // removed but not drawn, which gives one drawing for two removed fields below.
  b.Text("hidden", {50, 500, 150, 520}, "Bert", 0, 2);
  QPDFObjectHandle note =
      b.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>"));
  page.getKey("/Annots").appendItem(note);

  auto form = Form::Of(b.Qpdf());
  FieldAppearance generator;
  auto result = FlattenFields(b.Qpdf(), *form, generator, [](const Field&) { return true; });
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Drawn, 1);
  EXPECT_EQ(result->RemovedFields, 2);
  EXPECT_EQ(result->Pages.size(), 1u);

  QPDFObjectHandle resources = page.getKey("/Resources");
  // /F1 was only inherited. Once the page has resources of its own they hide the inherited ones,
  // so the font must be in them or the old text would lose it.
  EXPECT_TRUE(resources.getKey("/Font").getKey("/F1").isDictionary());
  EXPECT_TRUE(resources.getKey("/XObject").getKey("/FlatField1").isStream());
  QPDFObjectHandle annots = page.getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).isSameObjectAs(note));
  // The old content is wrapped so the drawings start from the default state.
  auto content = syntax::PageContent(page);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->rfind("q\n", 0), 0u) << *content;
  size_t old_end = content->find("(Form page) Tj ET");
  // The first Q ends the state of the old content; the drawing then has its own q and Q, so its cm
  // doesn't reach what follows.
  size_t restore = content->find("\nQ\nq\n1 0 0 1 50 600 cm\n/FlatField1 Do\nQ\n");
  ASSERT_NE(old_end, std::string::npos) << *content;
  ASSERT_NE(restore, std::string::npos) << *content;
  EXPECT_LT(old_end, restore);
}

}  // namespace
}  // namespace norvanta::pdf::form
