#pragma once
// Signed and certified one-page PDFs whose reading is the question, written byte by byte and
// signed by the test signer over the whole file (certified_pdf.hpp): a signature field that qpdf
// loses while its note names another object, documents that readers read two ways, and
// signatures that only a page's annotations reach.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/certified_pdf.hpp"
#include "support/quirky_pdf.hpp"
#include "support/test_signer.hpp"

namespace norvanta::test_support {

inline constexpr std::string_view kPagesValue = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
// The page, whose annotations are `annots` ("" for none).
inline std::string PageValue(std::string_view annots = "") {
  return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << >>{}{} >>",
                     annots.empty() ? "" : " /Annots ", annots);
}
// An invisible signature field and widget on the page, whose value is object `value`.
inline std::string SignatureFieldValue(int value) {
  return fmt::format(
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature) /V {} 0 R /Rect [0 0 0 0] /F 132 /P 3 0 R >>", value);
}
// A catalog whose form holds field `field`, and whose /Perms names signature `certification`
// when it is not 0.
inline std::string SignedCatalogValue(int field, int certification = 0) {
  return fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{} 0 R] /SigFlags 3 >>{} >>", field,
                     certification == 0 ? "" : fmt::format(" /Perms << /DocMDP {} 0 R >>", certification));
}
inline constexpr std::string_view kPlainCatalogValue = "<< /Type /Catalog /Pages 2 0 R >>";
inline constexpr std::string_view kNoChangesAllowed = "<< /Type /TransformParams /P 1 /V /1.2 >>";

// A signed document whose signature field is kept in object stream 5, which lacks /N unless
// `sound`, and is read after an object nothing refers to (6): qpdf gives the field up as it
// resolves it, and its note names object 6, the object it read last.
inline std::string FieldInObjectStreamPdf(const TestSigner& signer, bool sound) {
  return SignedInPlace(signer, XrefStreamPdf({
                                   WrittenObject(1, ObjectText(1, SignedCatalogValue(7))),
                                   WrittenObject(2, ObjectText(2, kPagesValue)),
                                   WrittenObject(3, ObjectText(3, PageValue("[7 0 R]"))),
                                   WrittenObject(4, ObjectText(4, SignatureValue())),
                                   ObjectStream(5, {{7, SignatureFieldValue(4)}}, !sound),
                                   WrittenObject(6, ObjectText(6, "<< /Unused true >>")),
                               }));
}

// A document certified with permission 1 whose catalog object stream 6 lists twice: first the
// certified catalog (which the cross-reference data's index names, and readers that go by it
// read), then a plain one (which qpdf reads), unless `same`.
inline std::string CatalogListedTwicePdf(const TestSigner& signer, bool same) {
  const std::string certified = SignedCatalogValue(4, 5);
  return SignedInPlace(signer,
                       XrefStreamPdf({
                           WrittenObject(2, ObjectText(2, kPagesValue)),
                           WrittenObject(3, ObjectText(3, PageValue())),
                           WrittenObject(4, ObjectText(4, SignatureFieldValue(5))),
                           WrittenObject(5, ObjectText(5, SignatureValue(std::string(kNoChangesAllowed)))),
                           ObjectStream(6, {{1, certified}, {1, same ? certified : std::string(kPlainCatalogValue)}}),
                       }));
}

// A damaged document that readers rebuild: a plain catalog (1) and one certified with
// permission 1 (6), the first trailer naming the plain one (which qpdf takes) and the last the
// certified one (which other readers take). With `bytes_passed_over`, the certified catalog holds
// bytes after its value that qpdf would pass over, were it to read it.
inline std::string TwoTrailersPdf(const TestSigner& signer, bool bytes_passed_over) {
  return SignedInPlace(signer,
                       RebuiltPdf(
                           {
                               ObjectText(1, kPlainCatalogValue),
                               ObjectText(2, kPagesValue),
                               ObjectText(3, PageValue()),
                               ObjectText(4, SignatureFieldValue(5)),
                               ObjectText(5, SignatureValue(std::string(kNoChangesAllowed))),
                               ObjectText(6, SignedCatalogValue(4, 5) + (bytes_passed_over ? " /Rotate 90" : "")),
                           },
                           {"<< /Size 7 /Root 1 0 R >>", "<< /Size 7 /Root 6 0 R >>"}));
}

// A damaged document that readers rebuild, which defines its catalog twice: certified with
// permission 1, then plain.
inline std::string CatalogDefinedTwicePdf(const TestSigner& signer) {
  return SignedInPlace(signer, RebuiltPdf(
                                   {
                                       ObjectText(1, SignedCatalogValue(4, 5)),
                                       ObjectText(2, kPagesValue),
                                       ObjectText(3, PageValue()),
                                       ObjectText(4, SignatureFieldValue(5)),
                                       ObjectText(5, SignatureValue(std::string(kNoChangesAllowed))),
                                       ObjectText(1, kPlainCatalogValue),
                                   },
                                   {"<< /Size 6 /Root 1 0 R >>"}));
}

// A damaged plain document that readers rebuild, whose catalog and trailer come twice, the same
// each time (as an update that changed nothing leaves them).
inline std::string SameTwiceRebuiltPdf() {
  return RebuiltPdf({ObjectText(1, kPlainCatalogValue), ObjectText(2, kPagesValue), ObjectText(3, PageValue()),
                     ObjectText(1, kPlainCatalogValue)},
                    {"<< /Size 4 /Root 1 0 R >>", "<< /Size 4  /Root 1 0 R >>"});
}

// A document certified with permission 1 whose signature widget only the page's /Annots names:
// the catalog holds `catalog_extra` (no form, or a form and /Perms that name nothing), and
// `more` follow the signature (numbered from 6).
inline std::string SignedThroughThePagePdf(const TestSigner& signer, std::string_view catalog_extra,
                                           const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      fmt::format("<< /Type /Catalog /Pages 2 0 R{} >>", catalog_extra),
      std::string(kPagesValue),
      PageValue("[4 0 R]"),
      SignatureFieldValue(5),
      SignatureValue(std::string(kNoChangesAllowed)),
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return SignedInPlace(signer, ClassicPdf(objects));
}

// The same, the page's widget the kid of a signature field (6) that nothing but the widget's
// /Parent names.
inline std::string SignedThroughAWidgetsParentPdf(const TestSigner& signer) {
  return SignedInPlace(signer, ClassicPdf({
                                   std::string(kPlainCatalogValue),
                                   std::string(kPagesValue),
                                   PageValue("[4 0 R]"),
                                   "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [0 0 0 0] /F 132 /P 3 0 R >>",
                                   SignatureValue(std::string(kNoChangesAllowed)),
                                   "<< /FT /Sig /T (Certification) /V 5 0 R /Kids [4 0 R] >>",
                               }));
}

}  // namespace norvanta::test_support
