#pragma once
// A one-page PDF made at test time, with an exact cross-reference table and the given
// document-information dictionary (for the system's metadata entries).
#include <string>

#include "support/classic_pdf.hpp"

namespace norvanta::test_support {

inline std::string OnePagePdf(const std::string& info) {
  return ClassicPdf(
      {
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >> >>",
          info,
      },
      " /Info 4 0 R");
}

}  // namespace norvanta::test_support
