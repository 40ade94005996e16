#pragma once
// One-page PDFs written object by object at test time, with the quirks of form and the damage
// that other producers' files show: an object's text can be anything a file holds (no "endobj",
// blanks after "stream", bytes before "endobj", a key held twice), objects nothing refers to can
// follow, and values can be kept in an object stream.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/classic_pdf.hpp"

namespace norvanta::test_support {

// The text of a stream object: "N 0 obj", its dictionary with `dict_entries` and its /Length,
// then "stream", `after_keyword` (the line end), the data, "endstream" and `ending` ("endobj").
inline std::string StreamObjectText(int number, std::string_view dict_entries, std::string_view data,
                                    std::string_view after_keyword = "\n", std::string_view ending = "\nendobj\n") {
  return fmt::format("{} 0 obj\n<< {}/Length {} >>\nstream{}{}endstream{}", number, dict_entries, data.size(),
                     after_keyword, data, ending);
}

// The objects of a one-page document, each its whole text: the catalog (1), the page tree (2), the
// page (3), its content (4), which draws an image (5), then `more` (numbered from 6). `texts`
// gives the text the file holds for an object in place of its plain one ("N 0 obj", the value,
// "endobj").
inline std::vector<std::string> QuirkyObjects(const std::map<int, std::string>& texts = {},
                                              const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
      std::string("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] ") +
          "/Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n",
      StreamObjectText(4, "", "q 100 0 0 100 50 50 cm /Im0 Do Q\n"),
      StreamObjectText(5,
                       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Filter /ASCIIHexDecode ",
                       "0080 80FF>\n"),
  };
  objects.insert(objects.end(), more.begin(), more.end());
  for (const auto& [number, text] : texts) objects.at(static_cast<std::size_t>(number - 1)) = text;
  return objects;
}

// The one-page document of QuirkyObjects, with a cross-reference table.
inline std::string QuirkyPdf(const std::map<int, std::string>& texts = {}, const std::vector<std::string>& more = {},
                             std::string_view trailer_extra = "") {
  return PdfOfObjectTexts(QuirkyObjects(texts, more), trailer_extra);
}

// Objects 1..n given as their whole texts, then the values `packed` (numbered on from n+1) kept
// in an object stream with no filter, and a cross-reference stream (the last object) whose
// dictionary holds "/Root 1 0 R" and `trailer_extra`.
inline std::string PackedPdf(const std::vector<std::string>& texts, const std::vector<std::string>& packed,
                             std::string_view trailer_extra = "") {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (const std::string& text : texts) {
    offsets.push_back(pdf.size());
    pdf += text;
  }
  const std::size_t first_packed = texts.size() + 1;
  const std::size_t stream = first_packed + packed.size();
  std::string numbers;  // "N offset" of each packed value, then the values
  std::string values;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    numbers += fmt::format("{} {} ", first_packed + i, values.size());
    values += packed[i] + "\n";
  }
  offsets.push_back(pdf.size());
  pdf += fmt::format("{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} >>\nstream\n{}{}\nendstream\nendobj\n",
                     stream, packed.size(), numbers.size(), numbers.size() + values.size(), numbers, values);
  const std::size_t xref = pdf.size();
  offsets.push_back(xref);
  // Rows of /W [1 4 2]: the type, then an offset and 0 (type 1) or the object stream and the
  // value's index in it (type 2); the free row of object 0 first.
  std::string rows;
  auto row = [&rows](int type, std::size_t field, std::size_t second) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xff);
    for (int shift = 8; shift >= 0; shift -= 8) rows += static_cast<char>((second >> shift) & 0xff);
  };
  row(0, 0, 65535);
  for (std::size_t i = 0; i < texts.size(); ++i) row(1, offsets[i], 0);
  for (std::size_t i = 0; i < packed.size(); ++i) row(2, stream, i);
  row(1, offsets[texts.size()], 0);
  row(1, xref, 0);
  pdf += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Root 1 0 R{} /Length {} >>\nstream\n", stream + 1,
                     stream + 2, trailer_extra, rows.size());
  pdf += rows + "\nendstream\nendobj\n";
  return pdf + fmt::format("startxref\n{}\n%%EOF\n", xref);
}

// As an image converter wrote it: the document ends in an empty object that nothing refers to
// ("6 0 obj endobj"), which qpdf reads as null with a warning.
inline std::string EmptyUnusedObjectPdf() { return QuirkyPdf({}, {"6 0 obj endobj\n"}); }
// The content stream's "stream" keyword followed by a blank before its line end.
inline std::string BlankAfterStreamKeywordPdf() {
  return QuirkyPdf({{4, StreamObjectText(4, "", "q 100 0 0 100 50 50 cm /Im0 Do Q\n", " \n")}});
}
// The page tree's value followed directly by the page's object, with no "endobj" between them.
inline std::string NoEndobjBeforeTheNextObjectPdf() {
  return QuirkyPdf({{2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"}});
}
// The page's image named twice in its resources, with the same reference each time.
inline std::string ImageNamedTwicePdf() {
  return QuirkyPdf({{3,
                     "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << "
                     "/Im0 5 0 R\n/Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n"}});
}
// The document information holding its title and author twice, the second time empty.
inline std::string TitleHeldTwicePdf() {
  return QuirkyPdf({}, {"6 0 obj\n<< /Title (News) /Author (The Team) /Author () /Title () >>\nendobj\n"},
                   " /Info 6 0 R");
}
// Bytes the page tree's object holds between its value and "endobj", which qpdf passes over.
inline std::string BytesBeforeEndobjPdf() {
  return QuirkyPdf({{2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >> /Rotate 90\nendobj\n"}});
}

}  // namespace norvanta::test_support
