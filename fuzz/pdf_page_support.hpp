#pragma once
// What the page-text fuzz targets share: a one-page document made in memory whose fonts carry
// a ToUnicode map from the input and whose content is the input.
//
// Fonts: /F1 Helvetica (standard widths), /F2 a Type1 font with /Differences, /F3 a composite
// Identity-H font with /W widths; /F1 and /F3 take the ToUnicode map.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <string>
#include <string_view>

namespace norvanta::fuzz {

inline std::unique_ptr<QPDF> OnePageDocument(std::string_view to_unicode, std::string_view content) {
  auto q = std::make_unique<QPDF>();
  q->emptyPDF();
  q->setSuppressWarnings(true);
  using H = QPDFObjectHandle;
  H cmap = H::newStream(q.get(), std::string(to_unicode));
  H f1 = H::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  f1.replaceKey("/ToUnicode", cmap);
  H f2 = H::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Custom /FirstChar 65 /LastChar 67 /Widths [500 600 700] "
      "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /uni00E9 /germandbls /f_i] >> >>");
  H f3 = H::parse(
      "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
      "/Subtype /CIDFontType2 /BaseFont /Cid /DW 1000 /W [1 [500 600] 10 20 300] /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /Ascent 800 "
      "/Descent -200 >> >>] >>");
  f3.replaceKey("/ToUnicode", cmap);
  H fonts = H::newDictionary();
  fonts.replaceKey("/F1", q->makeIndirectObject(f1));
  fonts.replaceKey("/F2", q->makeIndirectObject(f2));
  fonts.replaceKey("/F3", q->makeIndirectObject(f3));
  H resources = H::newDictionary();
  resources.replaceKey("/Font", fonts);
  H page = H::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", H::newStream(q.get(), std::string(content)));
  QPDFPageDocumentHelper(*q).addPage(QPDFPageObjectHelper(q->makeIndirectObject(page)), false);
  return q;
}

}  // namespace norvanta::fuzz
