#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "form_fixture.hpp"
#include "pdf/form/field.hpp"
#include "pdf/form/form_flattening.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "pdf_test_support.hpp"

namespace norvanta::pdf::form {
namespace {

using form_test::FormBuilder;
using test_support::QpdfCheckClean;
using test_support::RunTool;
using test_support::ScratchDir;

// The input with the flattening written as an incremental update.
std::string FlattenForSigning(const std::string& input) {
  auto doc = syntax::Document::Open(Context(), input);
  EXPECT_TRUE(doc) << doc.error().Text();
  if (!doc) return {};
  syntax::IncrementalUpdate update(*doc);
  Status flattened = flattenFormFieldsForSigning(Context(), *doc, update);
  EXPECT_TRUE(flattened) << flattened.error().Text();
  auto out = update.Write(Context());
  EXPECT_TRUE(out) << out.error().Text();
  return out ? out->bytes : std::string();
}

// The input with an update that changes nothing.
std::string EmptyUpdate(const std::string& input) {
  auto doc = syntax::Document::Open(Context(), input);
  syntax::IncrementalUpdate update(*doc);
  return update.Write(Context())->bytes;
}

std::string PdfToText(const ScratchDir& dir, const std::string& pdf) {
  auto path = dir.Put("text.pdf", pdf);
  auto r = RunTool({"pdftotext", path.string(), "-"});
  EXPECT_EQ(r.status, 0) << r.errors;
  return r.output;
}

struct Inspection {
  bool has_form = false;
  std::vector<std::string> fields;  // full names of every field left
  int drawn = 0;                    // "Do" operations in the page content
  int annotations = 0;
};

Inspection Inspect(const std::string& pdf) {
  Inspection out;
  auto doc = syntax::Document::Open(Context(), pdf);
  EXPECT_TRUE(doc) << doc.error().Text();
  if (!doc) return out;
  QPDF& q = doc->Qpdf();
  if (auto form = form::Form::Of(q)) {
    out.has_form = true;
    for (const auto& f : form->AllFields()) out.fields.push_back(f->FullName());
  }
  QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  auto content = syntax::PageContent(page);
  EXPECT_TRUE(content) << content.error().Text();
  auto ops = syntax::ParseContent(content ? *content : "");
  EXPECT_TRUE(ops) << ops.error().Text();
  if (ops) {
    out.drawn = static_cast<int>(std::count_if(ops->begin(), ops->end(), [](const auto& op) { return op.op == "Do"; }));
  }
  QPDFObjectHandle annots = page.getKey("/Annots");
  out.annotations = annots.isArray() ? annots.getArrayNItems() : 0;
  return out;
}

// Every kind of field the filter has to judge, on one page.
std::string MixedForm() {
  FormBuilder b;
  b.Text("greeting", {50, 700, 300, 720}, "Grüße aus Zürich, Noël, perché");
  QPDFObjectHandle stale = b.Text("stale", {50, 670, 300, 690}, "Fresh value");
  b.SetAppearance(stale, "STALE LOOK");
  b.CheckBox("agree", {50, 640, 60, 650}, true);
  b.CheckBox("newsletter", {70, 640, 80, 650}, false);
  b.Text("secret", {50, 610, 300, 630}, "Geheimnis", 0, 4 | 2);
  b.Text("noview", {50, 580, 300, 600}, "Unsichtbar", 0, 4 | 32);
  b.Choice("country", {50, 550, 300, 570}, form::kFlagCombo, {{"ch", "Schweiz"}, {"fr", "France"}}, {"fr"});
  b.Choice("fruit", {50, 480, 300, 540}, form::kFlagMultiSelect, {{"a", "Apple"}, {"b", "Banana"}, {"c", "Cherry"}},
           {"b", "c"});
  b.Text("tiny", {100, 100, 100, 100}, "Nothing");
  b.Signature("sig", {300, 100, 400, 150});
  b.Text("empty", {50, 450, 300, 470}, std::nullopt);
  return b.Bytes();
}

TEST(FormFlatteningTest, DrawsFilledVisibleFieldsAndKeepsTheRest) {
  ScratchDir dir;
  const std::string input = MixedForm();
  const std::string output = FlattenForSigning(input);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.compare(0, input.size(), input), 0) << "the input must stay a prefix";

  std::string report;
  EXPECT_TRUE(QpdfCheckClean(dir.Put("out.pdf", output), &report)) << report;

  const std::string text = PdfToText(dir, output);
  for (const char* shown :
       {"Grüße aus Zürich, Noël, perché", "Fresh value", "TICKED agree", "France", "Banana, Cherry", "Form page"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " missing in:\n" << text;
  }
  for (const char* hidden : {"STALE LOOK", "Geheimnis", "Unsichtbar", "TICKED newsletter"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " shown in:\n" << text;
  }

  Inspection after = Inspect(output);
  EXPECT_TRUE(after.has_form);
  EXPECT_EQ(after.fields, (std::vector<std::string>{"newsletter", "secret", "noview", "tiny", "sig", "empty"}));
  EXPECT_EQ(after.drawn, 5);  // greeting, stale, agree, country, fruit
  EXPECT_EQ(after.annotations, 6);
}

TEST(FormFlatteningTest, FormWithOnlyEmptyFieldsIsLeftAlone) {
  FormBuilder b;
  b.Text("name", {50, 700, 300, 720}, std::nullopt);
  b.Text("blank", {50, 670, 300, 690}, "");
  b.CheckBox("off", {50, 640, 60, 650}, false);
  b.Choice("none", {50, 600, 300, 620}, form::kFlagMultiSelect, {{"a", "A"}}, {});
  b.Signature("sig", {300, 100, 400, 150});
  const std::string input = b.Bytes();
  EXPECT_EQ(FlattenForSigning(input), EmptyUpdate(input));
}

TEST(FormFlatteningTest, FormGoesWhenNoFieldRemains) {
  ScratchDir dir;
  struct Case {
    const char* name;
    bool with_signature;
  };
  for (const Case& c : {Case{"only filled fields", false}, Case{"signature field left", true}}) {
    SCOPED_TRACE(c.name);
    FormBuilder b;
    b.Text("name", {50, 700, 300, 720}, "Anna");
    if (c.with_signature) b.Signature("sig", {300, 100, 400, 150});
    const std::string output = FlattenForSigning(b.Bytes());
    std::string report;
    EXPECT_TRUE(QpdfCheckClean(dir.Put("out.pdf", output), &report)) << report;
    Inspection after = Inspect(output);
    EXPECT_EQ(after.has_form, c.with_signature);
    EXPECT_EQ(after.fields, c.with_signature ? std::vector<std::string>{"sig"} : std::vector<std::string>{});
    EXPECT_EQ(after.drawn, 1);
  }
}

TEST(FormFlatteningTest, ParentsStayWhileKidsRemain) {
  ScratchDir dir;
  FormBuilder b;
  QPDFObjectHandle first =
      b.Detached(QPDFObjectHandle::parse("<< /T (first) /FT /Tx /V (Anna) /Rect [50 700 300 720] /F 4 >>"));
  QPDFObjectHandle last = b.Detached(QPDFObjectHandle::parse("<< /T (last) /FT /Tx /Rect [50 670 300 690] /F 4 >>"));
  QPDFObjectHandle person = b.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /T (person) /Kids [] >>"));
  for (auto kid : {first, last}) {
    person.getKey("/Kids").appendItem(kid);
    kid.replaceKey("/Parent", person);
  }
  b.AcroForm().getKey("/Fields").appendItem(person);
  QPDFObjectHandle city =
      b.Detached(QPDFObjectHandle::parse("<< /T (city) /FT /Tx /V (Bern) /Rect [50 640 300 660] /F 4 >>"));
  QPDFObjectHandle address = b.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /T (address) /Kids [] >>"));
  address.getKey("/Kids").appendItem(city);
  city.replaceKey("/Parent", address);
  b.AcroForm().getKey("/Fields").appendItem(address);

  const std::string output = FlattenForSigning(b.Bytes());
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(dir.Put("out.pdf", output), &report)) << report;
  Inspection after = Inspect(output);
  EXPECT_EQ(after.fields, (std::vector<std::string>{"person", "person.last"}));
  EXPECT_EQ(after.drawn, 2);
  const std::string text = PdfToText(dir, output);
  EXPECT_NE(text.find("Anna"), std::string::npos) << text;
  EXPECT_NE(text.find("Bern"), std::string::npos) << text;
}

TEST(FormFlatteningTest, EncryptedDocumentIsUpdatedWithItsKey) {
  // A form in a document encrypted with an empty user password: the drawn content and the
  // changed objects of the update must be encrypted like the rest.
  ScratchDir dir;
  FormBuilder b;
  b.Text("name", {50, 700, 300, 720}, "Zoë Müller");
  b.Signature("sig", {300, 100, 400, 150});
  QPDFWriter w(b.Qpdf());
  w.setOutputMemory();
  w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  const std::string input(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

  const std::string output = FlattenForSigning(input);
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(dir.Put("out.pdf", output), &report)) << report;
  EXPECT_NE(PdfToText(dir, output).find("Zoë Müller"), std::string::npos);
  EXPECT_EQ(Inspect(output).fields, std::vector<std::string>{"sig"});
}

// The filter's facts about single fields.

std::shared_ptr<form::Field> FieldNamed(const form::Form& form, const std::string& name) {
  for (const auto& f : form.AllFields()) {
    if (f->FullName() == name) return f;
  }
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

TEST(FormFlatteningTest, FieldHasValue) {
  struct Case {
    const char* value;  // /V in PDF syntax, "" for none
    bool expected;
  };
  const Case cases[] = {
      {"", false},   {"()", false},   {"(x)", true},   {"<FEFF>", false}, {"<FEFF0041>", true},
      {"[]", false}, {"[(a)]", true}, {"[1]", true},   {"/Off", false},   {"/Yes", true},
      {"/", false},  {"1", false},    {"null", false}, {"<< >>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FormBuilder b;
    QPDFObjectHandle field = b.Text("f", {0, 0, 10, 10}, std::nullopt);
    if (*c.value != '\0') field.replaceKey("/V", QPDFObjectHandle::parse(c.value));
    auto form = form::Form::Of(b.Qpdf());
    EXPECT_EQ(fieldHasValue(*FieldNamed(*form, "f")), c.expected);
  }
}

TEST(FormFlatteningTest, FieldIsVisible) {
  struct Case {
    std::vector<long long> widget_flags;  // -1: no /F
    bool expected;
  };
  const Case cases[] = {
      {{}, true},    {{-1}, true},     {{4}, true},          {{4, 4}, true}, {{2}, false},
      {{32}, false}, {{4 | 2}, false}, {{4, 32 | 4}, false}, {{1}, true},
  };
  for (const Case& c : cases) {
    FormBuilder b;
    QPDFObjectHandle field = b.Detached(QPDFObjectHandle::parse("<< /T (f) /FT /Tx /Kids [] >>"));
    for (long long flags : c.widget_flags) {
      QPDFObjectHandle w = b.Detached(QPDFObjectHandle::parse("<< /Rect [0 0 10 10] >>"));
      if (flags >= 0) w.replaceKey("/F", QPDFObjectHandle::newInteger(flags));
      w.replaceKey("/Parent", field);
      field.getKey("/Kids").appendItem(w);
    }
    b.AcroForm().getKey("/Fields").appendItem(field);
    auto form = form::Form::Of(b.Qpdf());
    auto f = FieldNamed(*form, "f");
    EXPECT_EQ(f->Widgets().size(), c.widget_flags.size());
    EXPECT_EQ(fieldIsVisible(*f), c.expected) << ::testing::PrintToString(c.widget_flags);
  }
}

TEST(FormFlatteningTest, SelectedChoiceText) {
  struct Case {
    const char* name;
    const char* opt;    // "" for none
    const char* value;  // "" for none
    std::string expected;
  };
  const Case cases[] = {
      {"multi-select labels", "[[(a)(Apple)][(b)(Banana)][(c)(Cherry)]]", "[(b)(c)]", "Banana, Cherry"},
      {"value not exported", "[[(a)(Apple)]]", "(z)", "z"},
      {"no options", "", "(plain)", "plain"},
      {"plain options", "[(a)(b)]", "(a)", "a"},
      {"other shapes passed over", "[[(a)] [(a)(One)(Two)] [/a (Name)] [(a)(Apple)]]", "(a)", "Apple"},
      {"non-strings skipped", "[[(a)(Apple)]]", "[1 (a) /b (a)]", "Apple, Apple"},
      {"label in UTF-16", "[[(e)<FEFF00C9007400E9>]]", "(e)", "Été"},
      {"name value", "[[(a)(Apple)]]", "/a", ""},
      {"no value", "[[(a)(Apple)]]", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormBuilder b;
    QPDFObjectHandle field = b.Choice("f", {0, 0, 100, 20}, form::kFlagMultiSelect, {}, {});
    field.removeKey("/Opt");
    if (*c.opt != '\0') field.replaceKey("/Opt", QPDFObjectHandle::parse(c.opt));
    if (*c.value != '\0') field.replaceKey("/V", QPDFObjectHandle::parse(c.value));
    auto form = form::Form::Of(b.Qpdf());
    EXPECT_EQ(selectedChoiceText(*FieldNamed(*form, "f")), c.expected);
  }
}

TEST(FormFlatteningTest, ChoiceValueAppearance) {
  struct Case {
    const char* rect;
    const char* expected;  // part of the content; "" when no appearance is expected
  };
  const Case cases[] = {
      {"[0 0 100 10]", "/ZVHelv 6 Tf\n2 2 Td\n(Banana, Cherry) Tj"},
      {"[0 0 100 40]", "/ZVHelv 12 Tf\n2 14 Td\n"},
      {"[100 40 0 0]", "/ZVHelv 12 Tf\n2 14 Td\n"},
      {"[0 0 100.5 20]", "/ZVHelv 12 Tf\n2 4 Td\n"},
      {"[0 0 0 40]", ""},
      {"[0 0 100 0]", ""},
      {"[0 0 100]", ""},
      {"[0 0 100 /x]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    FormBuilder b;
    QPDFObjectHandle field =
        b.Choice("fruit", {0, 0, 1, 1}, form::kFlagMultiSelect, {{"b", "Banana"}, {"c", "Cherry"}}, {"b", "c"});
    field.replaceKey("/Rect", QPDFObjectHandle::parse(c.rect));
    auto form = form::Form::Of(b.Qpdf());
    auto appearance = buildChoiceValueAppearance(*FieldNamed(*form, "fruit"), field);
    if (*c.expected == '\0') {
      EXPECT_FALSE(appearance);
      continue;
    }
    ASSERT_TRUE(appearance && appearance->N);
    const form::Appearance& n = *appearance->N;
    EXPECT_NE(n.Content.find(c.expected), std::string::npos) << n.Content;
    EXPECT_EQ(n.Content.rfind("q\nBT\n0 g\n/ZVHelv ", 0), 0u) << n.Content;
    EXPECT_EQ(n.BBox[0], 0);
    EXPECT_GT(n.BBox[2], 0);
    QPDFObjectHandle resources = n.Resources;
    EXPECT_EQ(resources.getKey("/Font").getKey("/ZVHelv").getKey("/BaseFont").getName(), "/Helvetica");
  }
}

TEST(FormFlatteningTest, ChoiceAdditionOnlyWhenTheStandardGeneratorFails) {
  FormBuilder b;
  QPDFObjectHandle combo = b.Choice("combo", {0, 0, 100, 20}, form::kFlagCombo, {{"ch", "Schweiz"}}, {"de"});
  QPDFObjectHandle list = b.Choice("list", {0, 30, 100, 50}, 0, {{"ch", "Schweiz"}}, {"ch"});
  QPDFObjectHandle flat = b.Choice("flat", {0, 60, 100, 60}, 0, {{"ch", "Schweiz"}}, {"ch"});
  auto form = form::Form::Of(b.Qpdf());
  formAppearanceGenerator generator;

  // A combo box is the standard generator's: a text appearance in "Helv", showing the value.
  auto a = generator.GenerateAppearanceDict(*form, *FieldNamed(*form, "combo"), combo);
  ASSERT_TRUE(a && *a && (*a)->N);
  EXPECT_NE((*a)->N->Content.find("/Helv "), std::string::npos);
  EXPECT_NE((*a)->N->Content.find("(de) Tj"), std::string::npos);
  // A list box without appearance gets the one-line addition.
  auto l = generator.GenerateAppearanceDict(*form, *FieldNamed(*form, "list"), list);
  ASSERT_TRUE(l && *l && (*l)->N);
  EXPECT_NE((*l)->N->Content.find("/ZVHelv "), std::string::npos);
  EXPECT_NE((*l)->N->Content.find("(Schweiz) Tj"), std::string::npos);
  // Without area neither draws, so the field can't be flattened.
  EXPECT_FALSE(fieldCanRenderAppearance(generator, *form, *FieldNamed(*form, "flat")));
}

}  // namespace
}  // namespace norvanta::pdf::form
