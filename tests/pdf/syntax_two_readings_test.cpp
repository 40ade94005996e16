// Documents that readers read two ways, as opening a document finds them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/syntax/document.hpp"
#include "support/quirky_pdf.hpp"

namespace norvanta::pdf::syntax {
namespace {

using norvanta::test_support::ObjectStream;
using norvanta::test_support::ObjectText;
using norvanta::test_support::QuirkyObjects;
using norvanta::test_support::RebuiltPdf;
using norvanta::test_support::WrittenObject;
using norvanta::test_support::XrefObject;
using norvanta::test_support::XrefStreamPdf;

// The one-page document of QuirkyObjects, its catalog referring to object 6, with object stream
// 7 listing `packed` (number and value, in order).
std::string ListingPdf(const std::vector<std::pair<int, std::string>>& packed) {
  std::vector<XrefObject> objects;
  int number = 1;
  for (const std::string& text :
       QuirkyObjects({{1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"}})) {
    objects.push_back(WrittenObject(number++, text));
  }
  objects.push_back(ObjectStream(7, packed));
  return XrefStreamPdf(objects);
}

// The same objects with no cross-reference table, so that readers rebuild it, `more` after them,
// and `trailers`.
std::string Rebuilt(const std::vector<std::string>& more, const std::vector<std::string>& trailers) {
  std::vector<std::string> texts =
      QuirkyObjects({{1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"}});
  texts.insert(texts.end(), more.begin(), more.end());
  return RebuiltPdf(texts, trailers);
}

// Where readers may read a document otherwise than qpdf, in what the trailer reaches, the
// document is not read whole, and the reason says how; the same read twice alike, or in what
// nothing refers to, or defined twice where the cross-reference data says which is meant, is read
// as it stands. A document read from a stream is judged as its bytes are.
TEST(SyntaxTwoReadings, DocumentsReadTwoWaysAreNotReadWhole) {
  const std::string catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const std::string rebuilt = ", in a file whose cross-reference table had to be rebuilt";
  // A document with a sound table whose update defines object 6 anew.
  std::string updated = norvanta::test_support::QuirkyPdf(
      {{1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"}}, {"6 0 obj\n(first)\nendobj\n"});
  const size_t previous = std::stoul(updated.substr(updated.rfind("startxref\n") + 10));
  const size_t six = updated.size();
  updated += "6 0 obj\n(second)\nendobj\n";
  updated +=
      fmt::format("xref\n6 1\n{:010} 00000 n \ntrailer\n<< /Size 7 /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                  six, previous, six + 24);
  // A damaged file with more trailers than are read again to compare them.
  const std::vector<std::string> many_trailers(9000, "<< /Size 7 /Root 1 0 R >>");
  struct Case {
    const char* name;
    std::string pdf;
    std::string two_ways;  // what the reason says, empty when read alike
  } cases[] = {
      {"an object listed twice in an object stream", ListingPdf({{6, "(first)"}, {6, "(second)"}}),
       "object 6 0 is listed twice in object stream 7, with different contents"},
      {"listed twice after another object", ListingPdf({{8, "1"}, {6, "(first)"}, {6, "[(second)]"}}),
       "object 6 0 is listed twice in object stream 7, with different contents"},
      {"listed twice alike, blanks aside", ListingPdf({{6, "<< /A 1 >>"}, {8, "1"}, {6, "<< /A 1 >>  \n "}}), ""},
      {"listed twice at one offset", ListingPdf({{6, "1"}}), ""},
      {"an object nothing refers to listed twice", ListingPdf({{8, "(first)"}, {8, "(second)"}}), ""},
      {"an object defined twice where the table says which", updated, ""},
      {"trailers naming two catalogs", Rebuilt({}, {"<< /Size 7 /Root 1 0 R >>", "<< /Size 7 /Root 2 0 R >>"}),
       "its trailers name different catalogs (1 0 R, 2 0 R)" + rebuilt},
      {"trailers naming one catalog", Rebuilt({}, {"<< /Size 7 /Root 1 0 R >>", "<< /Root 1  0\nR /Size 8 >>"}), ""},
      {"a trailer naming no catalog", Rebuilt({}, {"<< /Size 7 /Root 1 0 R >>", "<< /Size 7 >>"}), ""},
      {"trailers naming other encryption",
       Rebuilt({}, {"<< /Size 7 /Root 1 0 R >>", "<< /Size 7 /Root 1 0 R /Encrypt 9 0 R >>"}),
       "its trailers name different encryption (9 0 R, none)" + rebuilt},
      {"cross-reference data naming another catalog",
       Rebuilt({"8 0 obj\n<< /Type /XRef /Size 9 /W [1 1 1] /Root 2 0 R /Length 0 >>\nstream\n\nendstream\nendobj\n"},
               {"<< /Size 9 /Root 1 0 R >>"}),
       "its trailers name different catalogs (1 0 R, 2 0 R)" + rebuilt},
      {"more trailers than are compared", Rebuilt({}, many_trailers),
       "its trailers are too many or too large to compare" + rebuilt},
      {"a trailer that cannot be read", Rebuilt({}, {"<< /Size 7 /Root 1 0 R >>", "<< /Root 1 0 R /A { >>"}),
       "cannot be read" + rebuilt},
      {"the catalog defined twice", Rebuilt({catalog}, {"<< /Size 7 /Root 1 0 R >>"}),
       "object 1 0 is defined twice, with different contents" + rebuilt},
      {"an object the catalog refers to defined twice",
       Rebuilt({"6 0 obj\n(first)\nendobj\n", "6 0 obj\n(second)\nendobj\n"}, {"<< /Size 7 /Root 1 0 R >>"}),
       "object 6 0 is defined twice, with different contents" + rebuilt},
      {"an object defined twice alike, blanks around it aside",
       Rebuilt({"6 0 obj\n(same)\nendobj\n", "6 0 obj  (same)\nendobj  \n"}, {"<< /Size 7 /Root 1 0 R >>"}), ""},
      {"an object defined twice with other blanks within",
       Rebuilt({"6 0 obj\n[1 2]\nendobj\n", "6 0 obj\n[1  2]\nendobj\n"}, {"<< /Size 7 /Root 1 0 R >>"}),
       "object 6 0 is defined twice, with different contents" + rebuilt},
      // The last definition runs to the file's end (its range once reached to no end, and reading
      // it took forever).
      {"an object defined again at the file's end",
       Rebuilt({"6 0 obj\n(first)\nendobj\n"}, {"<< /Size 7 /Root 1 0 R >>"}) + "6 0 obj\n(second)\nendobj\n%%EOF\n",
       "object 6 0 is defined twice, with different contents" + rebuilt},
      {"an object nothing refers to defined twice",
       Rebuilt({"8 0 obj\n(first)\nendobj\n", "8 0 obj\n(second)\nendobj\n"}, {"<< /Size 9 /Root 1 0 R >>"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = Document::Open(Context(), c.pdf);
    ASSERT_TRUE(held) << held.error().Text();
    std::istringstream in(c.pdf);
    auto streamed = Document::OpenStream(Context(), in);
    ASSERT_TRUE(streamed) << streamed.error().Text();
    EXPECT_EQ(streamed->TwoWays(), held->TwoWays());
    const Status whole = held->ReadWhole();
    if (c.two_ways.empty()) {
      EXPECT_TRUE(whole) << whole.error().Text();
      continue;
    }
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().Text().starts_with("the document can be read two ways: ")) << whole.error().Text();
    EXPECT_NE(whole.error().Text().find(c.two_ways), std::string::npos) << whole.error().Text();
  }
}

}  // namespace
}  // namespace norvanta::pdf::syntax
