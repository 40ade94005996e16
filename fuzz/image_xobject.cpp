// Image XObjects of outside documents (watermark templates): the dictionary as PDF text on the
// first line, the sample data after it. The QR-placeholder check answers for every image and
// never fails; a decoded image has the declared size and all its pixels, and an image the
// check calls a placeholder decodes with the placeholder's corner colours.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

#include "fuzz_support.hpp"
#include "pdf/prepare/image_xobject.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  QPDF q;
  q.emptyPDF();
  q.setSuppressWarnings(true);
  QPDFObjectHandle image;
  try {
    QPDFObjectHandle dict = QPDFObjectHandle::parse(std::string(fields[0]));
    if (!dict.isDictionary()) return 0;
    image = q.newStream(std::string(fields[1]));
    for (const auto& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
  } catch (const std::exception&) {
    return 0;
  }
  auto placeholder = pdf::prepare::IsQrCodePlaceholderImage(image);
  fuzz::Require(placeholder.has_value(), "the placeholder check never fails");
  auto decoded = pdf::prepare::DecodeImageXObject(image);
  if (decoded) {
    fuzz::Require(decoded->pixels.size() == static_cast<std::size_t>(decoded->width) * decoded->height * 4,
                  "a decoded image has all its pixels");
  }
  if (*placeholder && decoded) {
    const int last = decoded->width - 1;
    fuzz::Require(decoded->At(0, 0) == pdf::raster::Rgba{0xff, 0, 0, 0xff} &&
                      decoded->At(last, last) == pdf::raster::Rgba{0xff, 0xff, 0xff, 0xff},
                  "a placeholder decodes with its corner colours");
  }
  return 0;
}
