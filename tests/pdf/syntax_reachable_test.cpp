/*
 * Checks which objects ReachableObjects finds from a document's trailer, against three documents
 * built in memory. The first two are walked through qpdf's own tables, so their expectations come
 * from the file itself; the third is small enough to compare the whole set. Document::Open must
 * succeed before Reached can ask for the set.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <qpdf/QPDF.hh>

#include "pdf/syntax/document.hpp"
#include "pdf/syntax/reachable.hpp"
#include "pdf_test_support.hpp"
#include "support/classic_pdf.hpp"

namespace norvanta::pdf::syntax {
namespace {

using test_support::MakeFixturePdf;
using test_support::XrefKind;

// A failure is recorded here and an empty set returned, so the caller's own checks still run and
// fail too.
std::set<QPDFObjGen> Reached(const Document& doc) {
  auto reached = ReachableObjects(Context(), doc.Qpdf());
  EXPECT_TRUE(reached) << reached.error().Text();
  return reached ? *reached : std::set<QPDFObjGen>();
}

// What the trailer reaches includes what its objects are read through: the object streams that
// hold them and the objects that hold their streams' lengths; a reference counts even where it
// leads to no object; an object nothing refers to, and the cross-reference stream, are not reached.
TEST(SyntaxReachable, TheTrailerReachesWhatItsObjectsAreReadThrough) {
  auto packed = Document::Open(Context(), MakeFixturePdf({.pages = 2, .xref = XrefKind::kObjectStreams}));
  ASSERT_TRUE(packed) << packed.error().Text();
  const std::set<QPDFObjGen> in_packed = Reached(*packed);
  int streams = 0;
  for (const auto& [og, entry] : packed->Qpdf().getXRefTable()) {
    // Type 2 marks an object kept inside an object stream. The entry holds that stream's number
    // only, and an object stream has generation 0.
    if (entry.getType() == 2) {
      EXPECT_TRUE(in_packed.contains(og)) << og.unparse(' ');
      EXPECT_TRUE(in_packed.contains(QPDFObjGen(entry.getObjStreamNumber(), 0))) << entry.getObjStreamNumber();
      ++streams;
    } else if (packed->Qpdf().getObject(og).isStream() &&
               packed->Qpdf().getObject(og).getDict().getKey("/Type").isNameAndEquals("/XRef")) {
      EXPECT_FALSE(in_packed.contains(og)) << og.unparse(' ');
    }
  }
  // Keeps the loop from passing on a file that has no packed objects.
  EXPECT_GT(streams, 0);

  auto lengths = Document::Open(Context(), MakeFixturePdf({.indirect_lengths = true}));
  ASSERT_TRUE(lengths) << lengths.error().Text();
  const std::set<QPDFObjGen> in_lengths = Reached(*lengths);
  int indirect = 0;
  for (QPDFObjectHandle obj : lengths->Qpdf().getAllObjects()) {
    if (!obj.isStream() || !obj.getDict().getKey("/Length").isIndirect()) continue;
    EXPECT_TRUE(in_lengths.contains(obj.getDict().getKey("/Length").getObjGen()));
    ++indirect;
  }
  EXPECT_GT(indirect, 0);

  auto loose = Document::Open(Context(), norvanta::test_support::ClassicPdf({
                                             "<< /Type /Catalog /Pages 2 0 R /Gone 9 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                             "<< /Left /Behind >>",
                                         }));
  ASSERT_TRUE(loose) << loose.error().Text();
  // The catalog leads to 2 and to 9, and 2 leads to 3, whose /Parent leads back to 2. Object 4 is
  // in the file but unreferenced, so it is missing here.
  EXPECT_EQ(Reached(*loose),
            (std::set<QPDFObjGen>{QPDFObjGen(1, 0), QPDFObjGen(2, 0), QPDFObjGen(3, 0), QPDFObjGen(9, 0)}));
}

}  // namespace
}  // namespace norvanta::pdf::syntax
