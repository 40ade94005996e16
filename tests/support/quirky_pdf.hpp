#pragma once
// One-page PDFs written object by object at test time, with the quirks of form and the damage
// that other producers' files show: an object's text can be anything a file holds (no "endobj",
// blanks after "stream", bytes before "endobj", a key held twice), objects nothing refers to can
// follow, and values can be kept in an object stream.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

// One object of a document whose cross-reference data is a stream (XrefStreamPdf): its whole text
// in the file, or, when `packed` is not empty, an object stream with no filter that lists those
// values in order under their numbers (a number may come twice), with /N unless `without_count`.
struct XrefObject {
  int number = 0;
  std::string text;
  std::vector<std::pair<int, std::string>> packed;
  bool without_count = false;
};
// Object `number`, written whole as `text`.
inline XrefObject WrittenObject(int number, std::string text) {
  XrefObject object;
  object.number = number;
  object.text = std::move(text);
  return object;
}
// Object stream `number`, listing `packed`.
inline XrefObject ObjectStream(int number, std::vector<std::pair<int, std::string>> packed,
                               bool without_count = false) {
  XrefObject object;
  object.number = number;
  object.packed = std::move(packed);
  object.without_count = without_count;
  return object;
}

// `objects` in the file in their order, then a cross-reference stream (numbered after the
// highest) whose dictionary holds "/Root 1 0 R" and `trailer_extra`. A packed value is listed at
// its first place in its object stream.
inline std::string XrefStreamPdf(const std::vector<XrefObject>& objects, std::string_view trailer_extra = "") {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  // By number: the type, then an offset and 0 (type 1) or the object stream and the value's
  // index in it (type 2).
  std::map<int, std::pair<int, std::pair<std::size_t, std::size_t>>> rows;
  for (const XrefObject& object : objects) {
    rows[object.number] = {1, {pdf.size(), 0}};
    if (object.packed.empty()) {
      pdf += object.text;
      continue;
    }
    std::string numbers;  // "N offset" of each packed value, then the values
    std::string values;
    for (std::size_t i = 0; i < object.packed.size(); ++i) {
      const auto& [number, value] = object.packed[i];
      numbers += fmt::format("{} {} ", number, values.size());
      values += value + "\n";
      rows.try_emplace(number, 2, std::pair{static_cast<std::size_t>(object.number), i});
    }
    pdf += fmt::format("{} 0 obj\n<< /Type /ObjStm {}/First {} /Length {} >>\nstream\n{}{}\nendstream\nendobj\n",
                       object.number, object.without_count ? "" : fmt::format("/N {} ", object.packed.size()),
                       numbers.size(), numbers.size() + values.size(), numbers, values);
  }
  const int xref_number = rows.empty() ? 1 : rows.rbegin()->first + 1;
  const std::size_t xref = pdf.size();
  rows[xref_number] = {1, {xref, 0}};
  // Rows of /W [1 4 2], the free row of object 0 first, and of every number not used.
  std::string table;
  auto row = [&table](int type, std::size_t field, std::size_t second) {
    table += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) table += static_cast<char>((field >> shift) & 0xff);
    for (int shift = 8; shift >= 0; shift -= 8) table += static_cast<char>((second >> shift) & 0xff);
  };
  row(0, 0, 65535);
  for (int number = 1; number <= xref_number; ++number) {
    auto it = rows.find(number);
    if (it == rows.end()) {
      row(0, 0, 0);
    } else {
      row(it->second.first, it->second.second.first, it->second.second.second);
    }
  }
  pdf += fmt::format("{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Root 1 0 R{} /Length {} >>\nstream\n", xref_number,
                     xref_number + 1, trailer_extra, table.size());
  pdf += table + "\nendstream\nendobj\n";
  return pdf + fmt::format("startxref\n{}\n%%EOF\n", xref);
}

// Objects 1..n given as their whole texts, then the values `packed` (numbered on from n+1) kept
// in an object stream with no filter, and a cross-reference stream (the last object) whose
// dictionary holds "/Root 1 0 R" and `trailer_extra`.
inline std::string PackedPdf(const std::vector<std::string>& texts, const std::vector<std::string>& packed,
                             std::string_view trailer_extra = "") {
  std::vector<XrefObject> objects;
  for (std::size_t i = 0; i < texts.size(); ++i) objects.push_back(WrittenObject(static_cast<int>(i + 1), texts[i]));
  std::vector<std::pair<int, std::string>> listed;
  for (std::size_t i = 0; i < packed.size(); ++i)
    listed.emplace_back(static_cast<int>(texts.size() + 1 + i), packed[i]);
  objects.push_back(ObjectStream(static_cast<int>(texts.size() + packed.size() + 1), std::move(listed)));
  return XrefStreamPdf(objects, trailer_extra);
}

inline std::string ObjectText(int number, std::string_view value) {
  return fmt::format("{} 0 obj\n{}\nendobj\n", number, value);
}

// The objects `texts` (whole texts, in the file in their order) with no cross-reference table
// and a startxref that points past the file, so that readers rebuild the table, followed by
// `trailers` (each "<< ... >>").
inline std::string RebuiltPdf(const std::vector<std::string>& texts, const std::vector<std::string>& trailers) {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  for (const std::string& text : texts) pdf += text;
  for (const std::string& trailer : trailers) pdf += "trailer\n" + trailer + "\n";
  return pdf + "startxref\n999999\n%%EOF\n";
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
