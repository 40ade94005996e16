#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

TEST(HasPadesSignatures, ReportsUnreadableInput) {
  auto r = Has("not a pdf at all");
  ASSERT_FALSE(r);
}

}  // namespace
