/*
 * Tells the caller how many leading bytes to read for a need, then judges those bytes, so an unfit
 * input is refused before the rest is held.
 */
#include "operations/inputs/input_need.hpp"

#include <sstream>
#include <string>

#include "operations/xades/seal_format.hpp"
#include "pdf/syntax/document.hpp"

namespace norvanta::operations {

std::size_t FirstBytesChecked(InputNeed need) {
  switch (need) {
    case InputNeed::kPdf:
    case InputNeed::kPdfOrXml:
      return pdf::syntax::kHeaderSearchBytes;
    case InputNeed::kOnePass:
    case InputNeed::kDocument:
      break;
  }
  // With zero, ReadFirst in OpenDescriptor returns an empty string without touching the
  // descriptor.
  return 0;
}

Status CheckFirstBytes(InputNeed need, std::string_view first) {
  switch (need) {
    case InputNeed::kPdf:
      if (!pdf::syntax::StartsAsPdf(first)) return Fail(pdf::syntax::NotPdf);
      break;
    case InputNeed::kPdfOrXml: {
      // Told apart as sealing tells them apart: what does not look like XML is sealed as a PDF.
      std::istringstream start{std::string(first)};
      // Failed detection is no error here: it falls through to the PDF check, which reads `first`
      // itself, untouched by this stream.
      auto format = xades::DetectSealFormat(start);
      if (format && *format == xades::kSealFormatXAdES) break;
      if (!pdf::syntax::StartsAsPdf(first)) return Fail("not a PDF or XML document");
      break;
    }
    case InputNeed::kOnePass:
    case InputNeed::kDocument:
      break;
  }
  return {};
}

}  // namespace norvanta::operations
