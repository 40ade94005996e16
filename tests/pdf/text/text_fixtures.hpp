#pragma once
// Documents with real fonts for the text tests, made at test time: with cairo (TrueType subsets,
// simple and composite), with Ghostscript from PostScript (standard fonts, Type1 subsets with
// their own encodings), and with qpdf from hand-written content (any font dictionary).
#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "../pdf_test_support.hpp"

namespace norvanta::pdf::text_test {

struct CairoLine {
  double x, y;  // baseline start, from the top left
  double size;
  std::string text;  // UTF-8
};
// One page of 400 x 300 points showing the lines in Liberation Sans.
std::string MakeCairoPdf(const std::vector<CairoLine>& lines);

// The PostScript program made into a PDF by Ghostscript's pdfwrite.
std::string MakePostScriptPdf(const test_support::ScratchDir& dir, const std::string& program);

// Pages of 600 x 800 points, each with its content stream and the resources given (as PDF
// syntax, e.g. "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>").
struct PageSpec {
  std::string content;
  std::string resources =
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
      "/Encoding /WinAnsiEncoding >> >> >>";
  std::string entries = {};  // more entries of the page dictionary, as PDF syntax
};
std::string MakeContentPdf(const std::vector<PageSpec>& pages);

// pdftotext of one page: -raw text, or the words of -bbox with their boxes (top-left origin).
std::string PdfToText(const std::filesystem::path& pdf, int page = 1);
struct Word {
  std::string text;
  double x_min, y_min, x_max, y_max;
};
std::vector<Word> PdfToWords(const std::filesystem::path& pdf, int page = 1);

// Runs of white space as one blank, none at the ends.
std::string CollapseWhitespace(const std::string& text);

// Writes the document as it stands in memory.
std::string WriteQpdf(QPDF& q);

}  // namespace norvanta::pdf::text_test
