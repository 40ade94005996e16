#pragma once
// Small documents made at test time for the preparation tests: a plain PDF of a few pages and
// a two-page watermark template with a QR placeholder image and text placeholders.
#include <cstdint>
#include <span>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/encoding/hex.hpp"
#include "support/qpdf_bytes.hpp"

namespace norvanta::operations::prepare_test {

inline QPDFObjectHandle HelveticaResources() {
  return QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>");
}

// Letter-sized pages showing "Page 1", "Page 2", ...
inline std::string PlainPdf(int pages) {
  QPDF q;
  q.emptyPDF();
  for (int n = 1; n <= pages; ++n) {
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", HelveticaResources());
    page.replaceKey("/Contents", q.newStream("BT /F1 24 Tf 72 720 Td (Page " + std::to_string(n) + ") Tj ET"));
    QPDFPageDocumentHelper(q).addPage(page, false);
  }
  return test_support::QpdfBytes(q);
}

// A square RGB image that the engine takes for a QR placeholder: red, green, blue and white
// corners on a grey ground.
inline QPDFObjectHandle QrPlaceholderImage(QPDF& q, int side) {
  std::string data;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool left = x == 0, right = x == side - 1, top = y == 0, bottom = y == side - 1;
      unsigned char r = 0xdd, g = 0xdd, b = 0xdd;
      if (left && top) r = 0xff, g = 0, b = 0;
      if (right && top) r = 0, g = 0xff, b = 0;
      if (left && bottom) r = 0, g = 0, b = 0xff;
      if (right && bottom) r = 0xff, g = 0xff, b = 0xff;
      data += static_cast<char>(r);
      data += static_cast<char>(g);
      data += static_cast<char>(b);
    }
  }
  QPDFObjectHandle image = q.newStream(data);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return image;
}

// A watermark template: a portrait frame (600 x 800) and a landscape one (800 x 600), each
// drawing a QR placeholder 150 points wide at (20, 20) and, beside it, the text
// `placeholder_line` (WinAnsi bytes, written as a hex string) in Helvetica.
inline std::string WatermarkTemplate(const std::string& placeholder_line) {
  const std::string hex = encoding::HexEncode(
      std::span(reinterpret_cast<const std::uint8_t*>(placeholder_line.data()), placeholder_line.size()));
  QPDF q;
  q.emptyPDF();
  for (const char* box : {"[0 0 600 800]", "[0 0 800 600]"}) {
    QPDFObjectHandle page =
        q.makeIndirectObject(QPDFObjectHandle::parse(std::string("<< /Type /Page /MediaBox ") + box + " >>"));
    QPDFObjectHandle resources = HelveticaResources();
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey("/Qr", QrPlaceholderImage(q, 200));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents",
                    q.newStream("q 150 0 0 150 20 20 cm /Qr Do Q BT /F1 10 Tf 180 40 Td <" + hex + "> Tj ET"));
    QPDFPageDocumentHelper(q).addPage(page, false);
  }
  return test_support::QpdfBytes(q);
}

}  // namespace norvanta::operations::prepare_test
