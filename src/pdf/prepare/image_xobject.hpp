#pragma once
// Image XObjects of a page as pixels: finding the images a page draws, decoding them within the
// raster bounds, recognising the QR placeholders of watermark templates, and making new image
// XObjects from rasters (pdf/pages/image_xobject.hpp).

#include <map>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

class QPDF;

namespace norvanta::pdf::prepare {

// The images the page's own content draws with "Do", by resource name. Images drawn only inside
// form XObjects are not found. A "Do" whose one operand is not a name fails.
Result<std::map<std::string, QPDFObjectHandle>> ExtractXImages(QPDFObjectHandle page);

// Decodes an image XObject into RGBA pixels (opaque; rows from the top). Supported: 1, 2, 4, 8
// or 16 bits per component in DeviceGray, DeviceRGB, DeviceCMYK, ICCBased with 1, 3 or 4
// components, or Indexed over one of these, through the image's /Decode array; the data
// through any of qpdf's general filters or DCT. The declared /Width and /Height are checked
// against the raster bounds before anything is decoded, and the decoded data may not grow
// beyond what that size needs.
Result<raster::Image> DecodeImageXObject(QPDFObjectHandle image);

// A square image whose corner pixels are exactly red (top left), green (top right), blue
// (bottom left) and white (bottom right): every component full or empty (0xFFFF or 0 in a
// 16-bit image). An image the check cannot read (a colour space, depth or filter it does not
// decode, such as Separation, DeviceN or JPEG 2000, or broken data) is no placeholder: the
// answer is false, never an error.
Result<bool> IsQrCodePlaceholderImage(QPDFObjectHandle image);

// The placeholder's background: the pixel at (⌊width / 2⌋, 1).
Result<raster::Rgba> ExtractBgColorFromPlaceholderImage(QPDFObjectHandle image);

}  // namespace norvanta::pdf::prepare
