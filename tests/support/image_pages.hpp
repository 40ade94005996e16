#pragma once
// Documents as large as their images, made at test time: each page shows an image of its own
// whose bytes vary (as a scan's do), unfiltered, so no filter makes the document smaller.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/classic_pdf.hpp"

namespace norvanta::test_support {

// `pages` pages, each showing an RGB image 1024 pixels wide of `bytes` varied bytes.
inline std::string ImagePagesPdf(int pages, std::size_t bytes) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < pages; ++i) {
    const int page = 3 + 3 * i;
    kids += (i == 0 ? "" : " ") + std::to_string(page) + " 0 R";
    std::string pixels(bytes, '\0');
    for (char& c : pixels) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im " +
                      std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    const std::string draw = "q 200 0 0 200 0 0 cm /Im Do Q";
    objects.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
    objects.push_back("<< /Type /XObject /Subtype /Image /Width 1024 /Height " + std::to_string(bytes / (3 * 1024)) +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " + std::to_string(pixels.size()) +
                      " >>\nstream\n" + pixels + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return ClassicPdf(objects);
}

}  // namespace norvanta::test_support
