#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/reader/pades_signatures.hpp"
#include "reader_fixtures.hpp"

using namespace norvanta;
using namespace norvanta::pdf;
using namespace norvanta::pdf::reader;
using namespace norvanta::pdf::reader_test;

namespace {

Result<bool> Has(const std::string& pdf) {
  std::istringstream in(pdf);
  return HasPadesSignatures(Context(), in);
}

TEST(HasPadesSignatures, FalseWithoutFormOrSignatureValue) {
  EXPECT_EQ(Has(MakePdf()), Result<bool>(false));
  EXPECT_EQ(Has(MakePdfWithSignatureField(false)), Result<bool>(false));
  // A form whose only field is a text field holding a dictionary value.
  EXPECT_EQ(Has(MakePdf([](QPDF& q) {
              QPDFObjectHandle field =
                  q.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Tx /T (Name) /V << /Type /Sig >> >>"));
              QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
              form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
              q.getRoot().replaceKey("/AcroForm", form);
            })),
            Result<bool>(false));
}

TEST(HasPadesSignatures, TrueForADocumentSignedWithOpenSSL) {
  pdf::test_support::ScratchDir dir;
  std::string signed_pdf = SignPdf(MakePdfWithSignatureField(true), dir);
  ASSERT_FALSE(signed_pdf.empty());
  // The fixture is a real signature, as a PDF verifier sees it.
  auto report = pdf::test_support::RunTool({"pdfsig", dir.Put("signed.pdf", signed_pdf).string()});
  EXPECT_NE(report.output.find("Signature is Valid"), std::string::npos) << report.output << report.errors;

  EXPECT_EQ(Has(signed_pdf), Result<bool>(true));
}

TEST(HasPadesSignatures, FindsValuesOfNestedFieldsWithAnInheritedType) {
  std::string pdf = MakePdf([](QPDF& q) {
    QPDFObjectHandle parent = q.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig /T (Signatures) >>"));
    QPDFObjectHandle empty = q.makeIndirectObject(QPDFObjectHandle::parse("<< /T (a) >>"));
    QPDFObjectHandle filled =
        q.makeIndirectObject(QPDFObjectHandle::parse("<< /T (b) /V << /Type /Sig /Filter /Adobe.PPKLite >> >>"));
    empty.replaceKey("/Parent", parent);
    filled.replaceKey("/Parent", parent);
    // A loop back to the parent must not hang the walk.
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({empty, filled, parent}));
    QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({parent}));
    q.getRoot().replaceKey("/AcroForm", form);
  });
  EXPECT_EQ(Has(pdf), Result<bool>(true));
}

// A one-page document without a form whose page holds `annots` (in PDF syntax, an array) as its
// /Annots, with the objects `objects` made for it: "@N" in any of the texts names the Nth of them.
// With `nested_tree`, the page sits under a page tree node of its own, and the tree's root is
// among its own kids.
std::string WithPageAnnots(const std::string& annots, const std::vector<std::string>& objects = {},
                           bool nested_tree = false) {
  return MakePdf([&](QPDF& q) {
    std::vector<QPDFObjectHandle> made;
    for (std::size_t i = 0; i < objects.size(); ++i) made.push_back(q.makeIndirectObject(QPDFObjectHandle::newNull()));
    auto resolved = [&](std::string text) {
      for (std::size_t i = made.size(); i-- > 0;) {
        const std::string name = "@" + std::to_string(i + 1);
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
          text.replace(at, name.size(), made[i].unparse());
        }
      }
      return text;
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
      q.replaceObject(made[i].getObjGen(), QPDFObjectHandle::parse(&q, resolved(objects[i])));
    }
    QPDFObjectHandle pages = q.getRoot().getKey("/Pages");
    QPDFObjectHandle page = pages.getKey("/Kids").getArrayItem(0);
    page.replaceKey("/Annots", QPDFObjectHandle::parse(&q, resolved(annots)));
    if (nested_tree) {
      QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
      node.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
      node.replaceKey("/Parent", pages);
      page.replaceKey("/Parent", node);
      pages.replaceKey("/Kids", QPDFObjectHandle::newArray({node, pages}));
    }
  });
}

// A signature is found wherever a reader finds it: through every page's annotations, a widget
// that is a field itself or the kid of one (its type and value inherited from the fields above
// it), whether or not the form names it; the page tree and the parents are walked each object
// once, loops included.
TEST(HasPadesSignatures, FindsSignaturesThroughThePages) {
  const std::string value = "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> >>";
  struct Case {
    const char* name;
    std::string annots;
    std::vector<std::string> objects;
    bool nested = false;
    bool want = true;
  } cases[] = {
      {"a widget that is a signed field", "[@1]", {"<< /Subtype /Widget /FT /Sig /V " + value + " >>"}},
      {"a widget whose parent is a signed field",
       "[@1]",
       {"<< /Subtype /Widget /Parent @2 >>", "<< /FT /Sig /V " + value + " /Kids [@1] >>"}},
      {"the type inherited from further up",
       "[@1]",
       {"<< /Subtype /Widget /Parent @2 >>", "<< /Parent @3 /V " + value + " >>", "<< /FT /Sig >>"}},
      {"a page down a nested page tree", "[@1]", {"<< /Subtype /Widget /FT /Sig /V " + value + " >>"}, true},
      {"parents in a loop", "[@1]", {"<< /Subtype /Widget /Parent @2 >>", "<< /Parent @1 >>"}, false, false},
      {"an empty signature widget", "[@1]", {"<< /Subtype /Widget /FT /Sig >>"}, false, false},
      {"a text field holding a dictionary",
       "[@1]",
       {"<< /Subtype /Widget /FT /Tx /V << /Type /Sig >> >>"},
       false,
       false},
      {"annotations that are no dictionaries", "[1 (x) null]", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Has(WithPageAnnots(c.annots, c.objects, c.nested)), Result<bool>(c.want));
  }
}

TEST(HasPadesSignatures, ReportsUnreadableInput) {
  auto r = Has("not a pdf at all");
  ASSERT_FALSE(r);
}

}  // namespace
