#pragma once
// PDFs written byte by byte in tests, independently of the engine: numbered objects and a
// classic cross-reference table with correct offsets.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace norvanta::test_support {

// Objects 1..n, each given as its whole text in the file (from its "N 0 obj" to wherever it
// ends: a quirky or damaged file's object may lack its "endobj"), listed at their offsets in the
// cross-reference table, and a trailer "<< /Size n+1 /Root 1 0 R" followed by `trailer_extra`
// (e.g. " /Info 4 0 R") and ">>".
inline std::string PdfOfObjectTexts(const std::vector<std::string>& texts, std::string_view trailer_extra = "") {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (const std::string& text : texts) {
    offsets.push_back(pdf.size());
    pdf += text;
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", texts.size() + 1);
  for (std::size_t o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", texts.size() + 1, trailer_extra,
                     xref);
  return pdf;
}

// Objects 1..n in order (object 1 is the catalog), each "N 0 obj", its value and "endobj", the
// cross-reference table and the trailer of PdfOfObjectTexts.
inline std::string ClassicPdf(const std::vector<std::string>& objects, std::string_view trailer_extra = "") {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < objects.size(); ++i)
    texts.push_back(fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]));
  return PdfOfObjectTexts(texts, trailer_extra);
}

// A one-page document whose catalog nests 600 dictionaries, deeper than qpdf reads: it reads the
// catalog as null, warning that it ignored an excessively deeply nested data structure.
inline std::string DeeplyNestedCatalogPdf() {
  std::string nested = "1";
  for (int i = 0; i < 600; ++i) nested = "<< /A " + nested + " >>";
  return ClassicPdf({"<< /Type /Catalog /Pages 2 0 R /Deep " + nested + " >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
}

// A one-page document whose /Root names a number: qpdf finds no catalog, and says so with an
// exception ("unable to find /Root dictionary") when the catalog is first asked for.
inline std::string CatalogLessPdf() {
  return ClassicPdf(
      {"42", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
}

}  // namespace norvanta::test_support
