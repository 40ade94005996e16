#pragma once
// The XMP metadata of archival documents: the PDF/A identification and the document
// information entries that have an XMP counterpart, so that both say the same.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::pdfa {

// A PDF date ("D:20240131120000+01'00'", fields after the year optional) as an XMP date
// ("2024-01-31T12:00:00+01:00"); none when it is not a date.
std::optional<std::string> XmpDate(std::string_view pdf_date);

// A PDF date for the UTC time ("D:20240131120000Z").
std::string PdfDate(std::chrono::system_clock::time_point time);

// The packet for the information dictionary `info` (may be null), claiming PDF/A part `part`
// with conformance `conformance`; indented with tabs. `metadata_date` is an XMP date.
std::string XmpPacket(QPDFObjectHandle info, int part, std::string_view conformance, std::string_view metadata_date);

// The PDF/A part and conformance an XMP packet claims (0 and "" when it claims none).
struct PdfaClaim {
  int part = 0;
  std::string conformance;
};
PdfaClaim ReadPdfaClaim(std::string_view xmp);

}  // namespace norvanta::pdf::pdfa
