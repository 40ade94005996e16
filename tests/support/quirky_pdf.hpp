#pragma once
// One-page PDFs written object by object at test time, with the quirks of form and the damage
// that other producers' files show: an object's text can be anything a file holds (no "endobj",
// blanks after "stream", bytes before "endobj"), and objects nothing refers to can follow.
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

// A one-page document: the catalog (1), the page tree (2), the page (3), its content (4), which
// draws an image (5), then `more` (numbered from 6). `texts` gives the text the file holds for an
// object in place of its plain one ("N 0 obj", the value, "endobj").
inline std::string QuirkyPdf(const std::map<int, std::string>& texts = {}, const std::vector<std::string>& more = {},
                             std::string_view trailer_extra = "") {
  std::vector<std::string> objects = {
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 5 0 R >> >> "
      "/Contents 4 0 R >>\nendobj\n",
      StreamObjectText(4, "", "q 100 0 0 100 50 50 cm /Im0 Do Q\n"),
      StreamObjectText(5,
                       "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Filter /ASCIIHexDecode ",
                       "0080 80FF>\n"),
  };
  objects.insert(objects.end(), more.begin(), more.end());
  for (const auto& [number, text] : texts) objects.at(static_cast<std::size_t>(number - 1)) = text;
  return PdfOfObjectTexts(objects, trailer_extra);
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
// Bytes the page tree's object holds between its value and "endobj", which qpdf passes over.
inline std::string BytesBeforeEndobjPdf() {
  return QuirkyPdf({{2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >> /Rotate 90\nendobj\n"}});
}

}  // namespace norvanta::test_support
